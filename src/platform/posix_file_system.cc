// STUB: to be written.
#include "platform/file_system.h"
#include "platform/syscalls.h"
#include <cstdlib>
namespace tierling {
std::string File::readAll() { return {}; }
std::unique_ptr<FileSystem> newPosixFileSystem(Syscalls&) { std::abort(); }
Syscalls& realSyscalls() { std::abort(); }
}  // namespace tierling

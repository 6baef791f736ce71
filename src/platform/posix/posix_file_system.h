#ifndef TIERLING_PLATFORM_POSIX_POSIX_FILE_SYSTEM_H_
#define TIERLING_PLATFORM_POSIX_POSIX_FILE_SYSTEM_H_

#include <memory>

#include "platform/file_system.h"

namespace tierling {

class Syscalls;

// The file system of a POSIX host. Uses `syscalls` for every system call, so
// tests can make any of them fail.
std::unique_ptr<FileSystem> newPosixFileSystem(Syscalls& syscalls);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_POSIX_POSIX_FILE_SYSTEM_H_

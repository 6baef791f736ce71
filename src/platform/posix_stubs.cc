// STUB: to be replaced by the real platform files.
#include "platform/break_guard.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/syscalls.h"
#include "platform/terminal.h"
#include "run/run_error.h"
#include <cstdlib>
namespace tierling {
// Gives an empty string whatever the file holds, without reporting a failure.
std::string File::readAll() { return {}; }
// Ends the process and never returns null, as do the other factories here, so no caller goes on
// without an object.
std::unique_ptr<FileSystem> newPosixFileSystem(Syscalls&) { std::abort(); }
Syscalls& realSyscalls() { std::abort(); }
std::unique_ptr<Terminal> newPosixTerminal() { std::abort(); }
std::unique_ptr<Clock> newSystemClock() { std::abort(); }
std::unique_ptr<Console> newAnsiConsole(Terminal&) { std::abort(); }
BreakGuard::BreakGuard() {}
BreakGuard::~BreakGuard() {}
}  // namespace tierling

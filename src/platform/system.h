#ifndef TIERLING_PLATFORM_SYSTEM_H_
#define TIERLING_PLATFORM_SYSTEM_H_

#include <memory>
#include <string>
#include <string_view>

namespace tierling {

class Clock;
class FileSystem;
class Terminal;

// The pieces of the system the program runs on; the build picks the one
// implementation of each for its system.
std::unique_ptr<FileSystem> newSystemFileSystem();
std::unique_ptr<Terminal> newSystemTerminal();
std::unique_ptr<Clock> newSystemClock();

// A standard stream left closed by whoever started the program would be
// handed to the first board file opened, and what is written to standard
// output or standard error would land in that file: each closed one is held
// on the null device. Called first thing by each program.
void holdStandardStreams();

// Never more rights than the board's owner. Where the program was started
// by root and the current directory (the board's, where TIERLING.CFG lives)
// belongs to another user, it takes that user's identity for good before it
// opens anything: the directory's group as its only group, then that group
// and that user as its real, effective and saved ids, checked afterwards.
// Throws FatalError ("Permission denied", Operation::ActAsOwner) where any of
// that fails. Where root stays root (a board that root owns), the file system
// refuses what another user could change (see newSystemFileSystem). Does
// nothing on Windows, and for any other user.
void actAsBoardOwner();

// A write to a closed pipe fails with an error, where it would otherwise
// end the program by a signal: for tierling-preview, which then ends with
// its own status. For the rest of the program's life.
void ignoreClosedPipes();

// Whether the write to standard output that just failed failed because
// nothing reads it any more (a closed pipe): errno EPIPE on POSIX; on
// Windows, whose C library gives no errno of its own for it, the system's
// error for a pipe whose reader has gone.
bool standardOutputWasClosed();

// The terminal's type, as the screen's choice reads it: TERM, or null where
// it is unset. Windows' console needs no TERM, so there an unset TERM names
// the console ("windows-console"); TERM=dumb still asks for plain lines.
const char* terminalType();

// Where --help sends the reader for `program`'s manual: "man tierling" here,
// the manual's text and the README beside the programs on Windows.
std::string manualReference(std::string_view program);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_SYSTEM_H_

#ifndef TIERLING_TESTING_IN_PROCESS_RUN_H_
#define TIERLING_TESTING_IN_PROCESS_RUN_H_

#include <string>
#include <vector>

#include "platform/file_system.h"
#ifndef _WIN32
#include "platform/posix/syscalls.h"
#endif

namespace tierling::testing {

// What one whole run inside the test's own process showed and said.
struct InProcessRun {
  int status = -1;                  // what runTierling returned
  std::vector<std::string> events;  // the display's, as RecordingDisplay writes them down
  std::string output;               // what went to the terminal: the report, if any
  std::string errors;               // what went to standard error: the failure's detail line
  int keyWaits = 0;
  int clockReadings = 0;
};

// A whole run over `files`, with a recording display, a fake terminal (a
// console when `atTerminal`) and the clock stopped at 22 December 2026,
// 04:00:02.10.
InProcessRun runInProcess(FileSystem& files, bool atTerminal = false);
// The same over the file system of the system the tests run on, from the
// current directory.
InProcessRun runOnSystem(bool atTerminal = false);
#ifndef _WIN32
// The same over the POSIX file system on `syscalls`, from the current directory.
InProcessRun runOnPosix(Syscalls& syscalls = realSyscalls(), bool atTerminal = false);
#endif

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_IN_PROCESS_RUN_H_

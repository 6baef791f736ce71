/*
 * Runs runTierling in the calling process on a recording display, a fake terminal and a stopped
 * clock, then gathers what they noted into one InProcessRun. runOnSystem and runOnPosix each make
 * a file system, keep it alive for the run and hand over to runInProcess.
 */
#include "testing/in_process_run.h"

#include <memory>
#include <utility>

#include "platform/system.h"
#include "run/driver.h"
#include "testing/fake_terminal.h"
#include "testing/fixed_clock.h"
#include "testing/recording_display.h"
#ifndef _WIN32
#include "platform/posix/posix_file_system.h"
#endif

namespace tierling::testing {

InProcessRun runInProcess(FileSystem& files, bool atTerminal) {
  RecordingDisplay display;
  FakeTerminal terminal(atTerminal);
  FixedClock clock({2026, 12, 22, 4, 0, 2, 10});
  RunPlatform platform{files, display, terminal, clock};
  InProcessRun run;
  run.status = runTierling(platform);
  // The display and terminal end with this function, so their records are moved out once the run
  // has returned.
  run.events = std::move(display.events);
  run.output = std::move(terminal.output);
  run.errors = std::move(terminal.errors);
  run.keyWaits = terminal.keyWaits;
  run.clockReadings = clock.readings;
  return run;
}

InProcessRun runOnSystem(bool atTerminal) {
  const std::unique_ptr<FileSystem> files = newSystemFileSystem();
  return runInProcess(*files, atTerminal);
}

#ifndef _WIN32
InProcessRun runOnPosix(Syscalls& syscalls, bool atTerminal) {
  const std::unique_ptr<FileSystem> files = newPosixFileSystem(syscalls);
  return runInProcess(*files, atTerminal);
}
#endif

}  // namespace tierling::testing

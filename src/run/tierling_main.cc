// tierling: ranks the board's users, raises their security levels, writes the
// user file back in place and tells the board. Takes no arguments.

#include <memory>

#include "display/display.h"
#include "platform/break_guard.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "run/driver.h"

int main() {
  using namespace tierling;
  holdStandardStreams();
  BreakGuard breakGuard;
  std::unique_ptr<Terminal> terminal = newSystemTerminal();
  std::unique_ptr<FileSystem> files = newSystemFileSystem();
  std::unique_ptr<Clock> clock = newSystemClock();
  std::unique_ptr<Console> console;
  std::unique_ptr<Display> display;
  if (terminal->outputIsTerminal()) {
    console = newAnsiConsole(*terminal);
    display = newScreenDisplay(*console);
  } else {
    display = newPlainDisplay(*terminal);
  }
  RunPlatform platform{*files, *display, *terminal, *clock};
  return runTierling(platform);
}

// tierling: ranks the board's users, raises their security levels, writes the
// user file back in place and tells the board. With --undo, takes back the
// last run instead.

#include <memory>
#include <string_view>

#include "display/display.h"
#include "platform/break_guard.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "run/driver.h"
#include "run/undo.h"

int main(int argc, char** argv) {
  using namespace tierling;
  holdStandardStreams();
  BreakGuard breakGuard;
  std::unique_ptr<Terminal> terminal = newSystemTerminal();
  std::unique_ptr<FileSystem> files = newSystemFileSystem();
  if (argc >= 2 && std::string_view(argv[1]) == "--undo") {
    if (argc > 2) {
      terminal->writeError("usage: tierling --undo (nothing after it)\n");
      return 2;
    }
    return runUndo(*files, *terminal);
  }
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

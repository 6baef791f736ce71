// tierling: ranks the board's users, raises their security levels, writes the
// user file back in place and tells the board. Takes no argument for a run;
// --undo takes back the last run; --help and --version answer and open nothing.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "display/display.h"
#include "display/null_display.h"
#include "platform/break_guard.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "run/driver.h"
#include "run/invocation.h"
#include "run/report.h"
#include "run/undo.h"

int main(int argc, char** argv) {
  using namespace tierling;
  holdStandardStreams();
  std::unique_ptr<Terminal> terminal = newSystemTerminal();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const std::optional<ArgumentAnswer> answer = answerArguments(Program::Tierling, arguments)) {
    terminal->write(answer->output);
    terminal->writeError(answer->errors);
    return answer->status;
  }
  // The environment is read here, once.
  const ScreenForm screen =
      chooseScreen(terminal->outputIsTerminal(), terminalType(), std::getenv("NO_COLOR"));
  // The board owner's rights and no more, before the first file opens.
  if (const std::optional<RunFailure> failure = runStopping([](Stage&) { actAsBoardOwner(); })) {
    NullDisplay display;
    return reportFatalError(*failure, display, *terminal);
  }
  BreakGuard breakGuard;
  std::unique_ptr<FileSystem> files = newSystemFileSystem();
  const Invocation invocation =
      parseInvocation(Program::Tierling, arguments).value_or(Invocation{});
  if (invocation.request == Request::Undo) return runUndo(*files, *terminal, invocation.quiet);
  std::unique_ptr<Clock> clock = newSystemClock();
  std::unique_ptr<Console> console;
  std::unique_ptr<Display> display;
  if (invocation.quiet) {
    // Nothing on standard output unless the run fails: then the report.
    display = std::make_unique<NullDisplay>();
  } else if (screen == ScreenForm::Plain) {
    display = newPlainDisplay(*terminal);
  } else {
    console = newAnsiConsole(
        *terminal, screen == ScreenForm::Screen ? ConsoleColours::On : ConsoleColours::Off);
    display = newScreenDisplay(*console);
  }
  RunPlatform platform{*files, *display, *terminal, *clock};
  return runTierling(platform);
}

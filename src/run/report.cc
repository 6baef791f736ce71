#include "run/report.h"

#include "display/display.h"
#include "platform/terminal.h"

namespace tierling {

std::string fatalErrorLine(RunError error, std::string_view place) {
  std::string line = messageText(error);
  line += " in module TIERLING at address ";
  line += place;
  return line;
}

int reportFatalError(RunError error, std::string_view place, Display& display, Terminal& terminal) {
  display.flush();
  // At a terminal the cursor may stand anywhere on the screen, so a line end
  // there is a carriage return and a line feed.
  const std::string_view lineEnd = terminal.outputIsTerminal() ? "\r\n" : "\n";
  std::string report;
  report += lineEnd;
  report += fatalErrorLine(error, place);
  report += lineEnd;
  const bool console = terminal.isConsole();
  if (console) {
    report += lineEnd;
    report += "Hit any key to return to system";
  }
  terminal.write(report);
  if (console) {
    terminal.waitForKey();
    terminal.write(lineEnd);
  }
  return static_cast<int>(error);
}

}  // namespace tierling

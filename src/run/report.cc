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

int reportFatalError(const RunFailure& failure, Display& display, Terminal& terminal) {
  display.flush();
  // At a terminal the cursor may stand anywhere on the screen, so a line end
  // there is a carriage return and a line feed.
  const std::string_view lineEnd = terminal.outputIsTerminal() ? "\r\n" : "\n";
  std::string report;
  report += lineEnd;
  report += fatalErrorLine(failure.error, failure.place);
  report += lineEnd;
  if (!failure.note.empty()) {
    // After the report's line, so that it stands below it on a screen.
    terminal.write(report);
    report.clear();
    terminal.writeError("tierling: " + failure.note + std::string(lineEnd));
  }
  const bool console = terminal.isConsole();
  if (console) {
    report += lineEnd;
    report += "Hit any key to return to system";
  }
  if (!report.empty()) terminal.write(report);
  if (console) {
    terminal.waitForKey();
    terminal.write(lineEnd);
  }
  return static_cast<int>(failure.error);
}

}  // namespace tierling

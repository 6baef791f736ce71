#include "run/report.h"

#include "base/exit_status.h"
#include "display/display.h"
#include "platform/terminal.h"
#include "run/driver.h"
#include "text/code_page_437.h"

namespace tierling {

std::string fatalErrorLine(RunError error, std::string_view place) {
  std::string line = messageText(error);
  line += " in module TIERLING at address ";
  line += place;
  return line;
}

std::string failureDetailText(RunError error, const FailureDetail& detail) {
  std::string text;
  if (!detail.about.empty()) text += withoutControlBytes(detail.about) + ": ";
  text += messageText(error);
  if (!detail.reason.empty()) text += ": " + withoutControlBytes(detail.reason);
  return text;
}

std::string failureDetailLine(std::string_view program, RunError error,
                              const FailureDetail& detail) {
  return std::string(program) + ": " + failureDetailText(error, detail);
}

int reportFatalError(const RunFailure& failure, Display& display, Terminal& terminal,
                     std::string_view more) {
  display.flush();
  // At a terminal the cursor may stand anywhere on the screen, so a line end
  // there is a carriage return and a line feed.
  const std::string_view lineEnd = terminal.outputIsTerminal() ? "\r\n" : "\n";
  std::string report;
  report += lineEnd;
  report += fatalErrorLine(failure.error, failure.place);
  report += lineEnd;
  terminal.write(report);
  // Standard error starts at column 1 again, after the report line.
  terminal.writeError(failureDetailLine("tierling", failure.error, failure.detail) + "\n");
  if (!more.empty()) terminal.writeError(more);
  if (terminal.isConsole()) {
    terminal.write(std::string(lineEnd) + "Hit any key to return to system");
    terminal.waitForKey();
    terminal.write(lineEnd);
  }
  return exitStatusOf(failure.error);
}

}  // namespace tierling

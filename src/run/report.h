#ifndef TIERLING_RUN_REPORT_H_
#define TIERLING_RUN_REPORT_H_

#include <string>
#include <string_view>

#include "base/run_error.h"

namespace tierling {

class Display;
class Terminal;
struct RunFailure;

// The report's line, such as "File not found in module TIERLING at address 0002:0101".
std::string fatalErrorLine(RunError error, std::string_view place);

// What a failure is about, the error's message and the reason, each where
// there is one, such as "TIERLING.CFG line 5: Overflow: 40000". What it is
// about and the reason come from files and names, so they pass through
// withoutControlBytes: one line of printable UTF-8, whatever they hold.
std::string failureDetailText(RunError error, const FailureDetail& detail);

// The line for standard error: the program's name and failureDetailText,
// such as "tierling: TIERLING.CFG line 5: Overflow: 40000".
std::string failureDetailLine(std::string_view program, RunError error,
                              const FailureDetail& detail);

// Writes the fatal error report on standard output, after what the display
// still holds, and the detail line on standard error, followed by `more`
// (whole lines) where there is more to say; at the console, then waits for a
// key. Returns the exit status.
int reportFatalError(const RunFailure& failure, Display& display, Terminal& terminal,
                     std::string_view more = {});

}  // namespace tierling

#endif  // TIERLING_RUN_REPORT_H_

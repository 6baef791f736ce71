#ifndef TIERLING_RUN_REPORT_H_
#define TIERLING_RUN_REPORT_H_

#include <string>
#include <string_view>

#include "base/run_error.h"
#include "run/driver.h"

namespace tierling {

class Display;
class Terminal;

// The report's line, such as "File not found in module TIERLING at address 0002:0101".
std::string fatalErrorLine(RunError error, std::string_view place);

// Writes the fatal error report on standard output, after what the display
// still holds, and the failure's note, if any, as one line on standard
// error; at the console, then waits for a key. Returns the exit status.
int reportFatalError(const RunFailure& failure, Display& display, Terminal& terminal);

}  // namespace tierling

#endif  // TIERLING_RUN_REPORT_H_

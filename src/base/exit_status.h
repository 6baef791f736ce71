#ifndef TIERLING_BASE_EXIT_STATUS_H_
#define TIERLING_BASE_EXIT_STATUS_H_

#include "base/run_error.h"

namespace tierling {

// The exit statuses of tierling and tierling-preview. The fatal errors'
// numbers begin at 5, so the two ranges never meet.
inline constexpr int kExitNormal = 0;
// tierling-preview could not write its standard output.
inline constexpr int kExitOutputFailed = 1;
// An argument the program does not take.
inline constexpr int kExitUsage = 2;
// tierling-preview found something that is legal but most likely a mistake.
inline constexpr int kExitWarnings = 3;
// Kept for an undo that could put back only part of a run.
inline constexpr int kExitPartialUndo = 4;

// After a fatal error: the error's number, as the report shows it.
inline int exitStatusOf(RunError error) { return static_cast<int>(error); }

}  // namespace tierling

#endif  // TIERLING_BASE_EXIT_STATUS_H_

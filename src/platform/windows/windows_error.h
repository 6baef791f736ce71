#ifndef TIERLING_PLATFORM_WINDOWS_WINDOWS_ERROR_H_
#define TIERLING_PLATFORM_WINDOWS_WINDOWS_ERROR_H_

#include <string>

#include "base/run_error.h"

namespace tierling {

// The run's error for a Windows error code (from GetLastError); the one place
// where the system's errors are translated.
RunError runErrorForWindowsError(unsigned long error);

// The system's own words for `error` (FormatMessage, in the system's
// language), as UTF-8 without the closing full stop; "error N" where the
// system has none.
std::string windowsReason(unsigned long error);

// Throws FatalError for the Windows error `error` met in `operation`.
[[noreturn]] void failWithWindowsError(unsigned long error, Operation operation);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_WINDOWS_WINDOWS_ERROR_H_

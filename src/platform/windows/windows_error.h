#ifndef TIERLING_PLATFORM_WINDOWS_WINDOWS_ERROR_H_
#define TIERLING_PLATFORM_WINDOWS_WINDOWS_ERROR_H_

#include "base/run_error.h"

namespace tierling {

// The run's error for a Windows error code (from GetLastError); the one place
// where the system's errors are translated.
RunError runErrorForWindowsError(unsigned long error);

// Throws FatalError for the Windows error `error` met in `operation`.
[[noreturn]] void failWithWindowsError(unsigned long error, Operation operation);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_WINDOWS_WINDOWS_ERROR_H_

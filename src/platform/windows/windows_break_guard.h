#ifndef TIERLING_PLATFORM_WINDOWS_WINDOWS_BREAK_GUARD_H_
#define TIERLING_PLATFORM_WINDOWS_WINDOWS_BREAK_GUARD_H_

#include <windows.h>

namespace tierling {

// While a key wait reads the console input `input`, a Ctrl-C that reaches
// the program as a break (as it does from a terminal under wine, and
// wherever the console handles Ctrl-C itself) is handed to the wait as the
// key Ctrl-C. Null: no wait. Needs the BreakGuard to be in place.
void setKeyWaitInput(HANDLE input);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_WINDOWS_WINDOWS_BREAK_GUARD_H_

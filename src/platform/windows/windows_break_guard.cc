#include <windows.h>

#include "platform/break_guard.h"

namespace tierling {
namespace {

// Ctrl-C and Ctrl-Break are handled, and so do nothing; closing the console
// window or logging off goes on to the system's own handling.
BOOL WINAPI ignoreBreak(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

// Besides the break keys: a drive that is not ready or a missing disk turns
// into a failed call at once, with no dialogue box waiting for an answer.
struct BreakGuard::Saved {
  UINT errorMode = 0;
  bool handlerSet = false;
};

BreakGuard::BreakGuard() : saved_(std::make_unique<Saved>()) {
  saved_->errorMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  saved_->handlerSet = SetConsoleCtrlHandler(ignoreBreak, TRUE) != 0;
}

BreakGuard::~BreakGuard() {
  if (saved_->handlerSet) SetConsoleCtrlHandler(ignoreBreak, FALSE);
  SetErrorMode(saved_->errorMode);
}

}  // namespace tierling

#include "platform/windows/windows_break_guard.h"

#include <atomic>

#include "platform/break_guard.h"

namespace tierling {
namespace {

std::atomic<HANDLE> keyWaitInput{nullptr};

// Ctrl-C pressed and released, as the console puts it in its input.
void putCtrlCKey(HANDLE input) {
  INPUT_RECORD keys[2]{};
  for (int k = 0; k < 2; ++k) {
    keys[k].EventType = KEY_EVENT;
    KEY_EVENT_RECORD& key = keys[k].Event.KeyEvent;
    key.bKeyDown = k == 0;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = 'C';
    key.uChar.UnicodeChar = 3;
    key.dwControlKeyState = LEFT_CTRL_PRESSED;
  }
  DWORD written = 0;
  WriteConsoleInputW(input, keys, 2, &written);
}

// Ctrl-C and Ctrl-Break are handled, and so do nothing (but end a key wait);
// closing the console window or logging off goes on to the system's own
// handling. The system calls this on a thread of its own.
BOOL WINAPI ignoreBreak(DWORD event) {
  if (event == CTRL_C_EVENT) {
    const HANDLE input = keyWaitInput.load();
    if (input != nullptr) putCtrlCKey(input);
  }
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

void setKeyWaitInput(HANDLE input) { keyWaitInput.store(input); }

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

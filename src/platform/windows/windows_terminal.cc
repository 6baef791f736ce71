// Standard output and the keyboard on Windows. At the console the screen's
// bytes are drawn with the console's own functions and its text goes to the
// console as UTF-16, so the code page 437 glyphs show whatever the console's
// code page. Elsewhere the bytes go out as they are. Lines end in CR LF.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "platform/terminal.h"
#include "platform/windows/console_writer.h"
#include "platform/windows/line_ends.h"
#include "platform/windows/windows_break_guard.h"

namespace tierling {
namespace {

constexpr DWORD kKeyPauseMilliseconds = 300;

bool isConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Keys that alone send nothing to a program reading a terminal.
bool isModifierKey(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL: return true;
    default: return false;
  }
}

bool isKeyPress(const INPUT_RECORD& event) {
  return event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown &&
         !isModifierKey(event.Event.KeyEvent.wVirtualKeyCode);
}

// The console's input without line editing, echo or the system's handling
// of Ctrl-C while it lives, so that Ctrl-C reads as a key (and where Ctrl-C
// still arrives as a break, the break guard hands it over as the key); the
// previous mode comes back however the wait ends.
class RawKeyboard {
 public:
  explicit RawKeyboard(HANDLE input) : input_(input), active_(GetConsoleMode(input, &saved_)) {
    if (active_) {
      SetConsoleMode(input_, saved_ & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT |
                                                          ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    }
    setKeyWaitInput(input_);
  }
  ~RawKeyboard() {
    setKeyWaitInput(nullptr);
    if (active_) SetConsoleMode(input_, saved_);
  }
  RawKeyboard(const RawKeyboard&) = delete;
  RawKeyboard& operator=(const RawKeyboard&) = delete;

 private:
  const HANDLE input_;
  DWORD saved_ = 0;
  const bool active_;
};

// Standard output or standard error: the console, drawn on with its own
// functions, or a file or pipe, which gets the bytes as they are; either way
// every line ends in CR LF. A failing stream is ignored: the board's files
// matter, the screen does not.
class OutputStream {
 public:
  explicit OutputStream(DWORD which)
      : handle_(GetStdHandle(which)), isConsole_(isConsoleHandle(handle_)) {
    if (isConsole_) console_ = newConsoleWriter(handle_);
  }

  bool isConsole() const { return isConsole_; }

  void write(std::string_view bytes) {
    const std::string text = lineEnds_.convert(bytes);
    if (console_) {
      console_->write(text);
      return;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
      DWORD written = 0;
      const auto piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
      if (!WriteFile(handle_, rest.data(), piece, &written, nullptr) || written == 0) return;
      rest.remove_prefix(written);
    }
  }

 private:
  const HANDLE handle_;
  const bool isConsole_;
  std::unique_ptr<ConsoleWriter> console_;
  CrLfLineEnds lineEnds_;
};

class WindowsTerminal : public Terminal {
 public:
  WindowsTerminal()
      : output_(STD_OUTPUT_HANDLE),
        errors_(STD_ERROR_HANDLE),
        input_(GetStdHandle(STD_INPUT_HANDLE)),
        inputIsConsole_(isConsoleHandle(input_)) {}

  void write(std::string_view bytes) override { output_.write(bytes); }
  void writeError(std::string_view bytes) override { errors_.write(bytes); }

  bool outputIsTerminal() override { return output_.isConsole(); }
  bool isConsole() override { return output_.isConsole() && inputIsConsole_; }

  // Keys read before the pause is over are the ones typed ahead, and are
  // dropped. The keys are read all along rather than after a pause, since a
  // console drawn on a terminal (wine's) takes them from the terminal only
  // while a read is waiting for them.
  void waitForKey() override {
    RawKeyboard keyboard(input_);
    FlushConsoleInputBuffer(input_);
    const ULONGLONG pauseEnds = GetTickCount64() + kKeyPauseMilliseconds;
    for (;;) {
      INPUT_RECORD event{};
      DWORD count = 0;
      if (!ReadConsoleInputW(input_, &event, 1, &count)) return;
      if (count == 1 && isKeyPress(event) && GetTickCount64() >= pauseEnds) return;
    }
  }

 private:
  OutputStream output_;
  OutputStream errors_;
  const HANDLE input_;
  const bool inputIsConsole_;
};

}  // namespace

std::unique_ptr<Terminal> newSystemTerminal() { return std::make_unique<WindowsTerminal>(); }

// A handle the program opens never becomes one of its standard handles on
// Windows, so a closed standard stream cannot send the screen into a board
// file; writes to it simply fail and are ignored.
void holdStandardStreams() {}

// Windows has no signal for a closed pipe: the write fails, and says so.
void ignoreClosedPipes() {}

bool standardOutputWasClosed() {
  const DWORD error = GetLastError();
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

const char* terminalType() {
  const char* set = std::getenv("TERM");
  return set != nullptr ? set : "windows-console";
}

std::string manualReference(std::string_view program) {
  return "tierling.txt (the manual) and README.md beside " + std::string(program) + ".exe";
}

}  // namespace tierling

#include "platform/windows/console_writer.h"

#include <string>

#include "platform/windows/vt_sequences.h"

namespace tierling {
namespace {

constexpr DWORD kLargestWrite = 16 * 1024;

void writeWide(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(text.size() > kLargestWrite ? kLargestWrite : text.size());
    if (!WriteConsoleW(console, text.data(), piece, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

// The length of the longest start of `bytes` that ends on a whole UTF-8 character.
std::size_t wholeCharacters(std::string_view bytes) {
  std::size_t k = bytes.size();
  std::size_t back = 0;
  while (k > 0 && back < 4 && (static_cast<unsigned char>(bytes[k - 1]) & 0xC0) == 0x80) {
    --k;
    ++back;
  }
  if (k == 0) return bytes.size();
  const auto lead = static_cast<unsigned char>(bytes[k - 1]);
  const std::size_t needed = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  return needed > back ? k - 1 : bytes.size();
}

// A console that reads the sequences itself (Windows 10 and later, and wine).
class VirtualTerminalWriter final : public ConsoleWriter {
 public:
  VirtualTerminalWriter(HANDLE console, DWORD savedMode) : console_(console), saved_(savedMode) {}
  ~VirtualTerminalWriter() override { SetConsoleMode(console_, saved_); }

  void write(std::string_view bytes) override {
    pending_ += bytes;
    const std::size_t whole = wholeCharacters(pending_);
    if (whole == 0) return;
    const int size = static_cast<int>(whole);
    const int length = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, text.data(), length);
    pending_.erase(0, whole);
    writeWide(console_, text);
  }

 private:
  const HANDLE console_;
  const DWORD saved_;
  std::string pending_;  // the start of a character cut off at the end of a write
};

// The console's functions, for a console without virtual-terminal processing.
class ConsoleFunctions final : public VtActions {
 public:
  ConsoleFunctions(HANDLE console, WORD attribute) : console_(console), attribute_(attribute) {}

  void text(std::wstring_view characters) override { writeWide(console_, characters); }

  void moveCursor(int row, int column) override {
    const SMALL_RECT window = windowOf();
    SetConsoleCursorPosition(console_, COORD{static_cast<SHORT>(window.Left + column - 1),
                                             static_cast<SHORT>(window.Top + row - 1)});
  }

  void setAttribute(unsigned attribute) override {
    attribute_ = static_cast<WORD>(attribute);
    SetConsoleTextAttribute(console_, attribute_);
  }

  void clearScreen() override {
    const SMALL_RECT window = windowOf();
    const auto width = static_cast<DWORD>(window.Right - window.Left + 1);
    for (SHORT row = window.Top; row <= window.Bottom; ++row) {
      const COORD start{window.Left, row};
      DWORD done = 0;
      FillConsoleOutputCharacterW(console_, L' ', width, start, &done);
      FillConsoleOutputAttribute(console_, attribute_, width, start, &done);
    }
    SetConsoleCursorPosition(console_, COORD{window.Left, window.Top});
  }

 private:
  SMALL_RECT windowOf() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console_, &info)) return SMALL_RECT{0, 0, 79, 24};
    return info.srWindow;
  }

  const HANDLE console_;
  WORD attribute_;
};

class ConsoleFunctionWriter final : public ConsoleWriter {
 public:
  ConsoleFunctionWriter(HANDLE console, WORD savedAttribute)
      : console_(console),
        saved_(savedAttribute),
        actions_(console, savedAttribute),
        interpreter_(savedAttribute) {}
  ~ConsoleFunctionWriter() override { SetConsoleTextAttribute(console_, saved_); }

  void write(std::string_view bytes) override { interpreter_.feed(bytes, actions_); }

 private:
  const HANDLE console_;
  const WORD saved_;
  ConsoleFunctions actions_;
  VtInterpreter interpreter_;
};

}  // namespace

std::unique_ptr<ConsoleWriter> newConsoleWriter(HANDLE console) {
  DWORD mode = 0;
  GetConsoleMode(console, &mode);
  if (SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return std::make_unique<VirtualTerminalWriter>(console, mode);
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const WORD attribute = GetConsoleScreenBufferInfo(console, &info) ? info.wAttributes : WORD{7};
  return std::make_unique<ConsoleFunctionWriter>(console, attribute);
}

}  // namespace tierling

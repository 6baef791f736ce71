/*
 * Draws the screen's bytes on a Windows console. write() feeds them to a VtInterpreter, which
 * calls back into ConsoleFunctions, and that makes the console calls. The attribute found when the
 * writer is made serves three times: as the starting colours, as what a reset returns to, and as
 * what the destructor puts back.
 */
#include "platform/windows/console_writer.h"

#include <string>

#include "platform/windows/vt_sequences.h"

namespace tierling {
namespace {

// Counted in UTF-16 units: a text of 40000 goes out as 16384, 16384 and 7232.
constexpr DWORD kLargestWrite = 16 * 1024;

void writeWide(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const auto piece =
        static_cast<DWORD>(text.size() > kLargestWrite ? kLargestWrite : text.size());
    // A call that succeeds but writes nothing would otherwise loop forever. The rest of the text
    // is dropped without an error.
    if (!WriteConsoleW(console, text.data(), piece, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

// The console's functions, which every Windows console has.
class ConsoleFunctions final : public VtActions {
 public:
  ConsoleFunctions(HANDLE console, WORD attribute) : console_(console), attribute_(attribute) {}

  void text(std::wstring_view characters) override { writeWide(console_, characters); }

  void moveCursor(int row, int column) override {
    const SMALL_RECT window = windowOf();
    // Positions are relative to the window, which may lie further down the buffer: with Left 0 and
    // Top 100, row 3, column 5 becomes X 4, Y 102.
    SetConsoleCursorPosition(console_, COORD{static_cast<SHORT>(window.Left + column - 1),
                                             static_cast<SHORT>(window.Top + row - 1)});
  }

  void setAttribute(unsigned attribute) override {
    attribute_ = static_cast<WORD>(attribute);
    SetConsoleTextAttribute(console_, attribute_);
  }

  void clearScreen() override {
    const SMALL_RECT window = windowOf();
    // Right is inclusive, so 0 to 79 makes 80 cells.
    const DWORD width = static_cast<DWORD>(window.Right) - static_cast<DWORD>(window.Left) + 1;
    for (SHORT row = window.Top; row <= window.Bottom; ++row) {
      const COORD start{window.Left, row};
      DWORD done = 0;
      // Characters and colours are stored apart, so each row needs both fills. Rows outside the
      // window keep their contents.
      FillConsoleOutputCharacterW(console_, L' ', width, start, &done);
      FillConsoleOutputAttribute(console_, attribute_, width, start, &done);
    }
    SetConsoleCursorPosition(console_, COORD{window.Left, window.Top});
  }

 private:
  SMALL_RECT windowOf() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // Where the console gives no answer, a window of 80 by 25 at the buffer's origin is assumed.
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
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const WORD attribute = GetConsoleScreenBufferInfo(console, &info) ? info.wAttributes : WORD{7};
  return std::make_unique<ConsoleFunctionWriter>(console, attribute);
}

}  // namespace tierling

#include <algorithm>
#include <array>
#include <bitset>
#include <string>

#include "platform/console.h"
#include "platform/terminal.h"
#include "text/code_page_437.h"

namespace tierling {
namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kUnknown = -1;  // a terminal cursor or colour we cannot vouch for

// The PC palette lists blue before red (0 black, 1 blue, 2 green, 3 cyan,
// 4 red, 5 magenta, 6 brown, 7 grey); ANSI lists red first. The ANSI colour
// for each PC colour 0-7; 8-15 are the bright forms of the same colours.
constexpr int kAnsiColourOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Palette numbers as SGR parameters: 30-37 normal, 90-97 bright foregrounds.
int foregroundCode(int colour) {
  const int c = colour & 15;
  return (c < 8 ? 30 : 90) + kAnsiColourOfPc[c & 7];
}
int backgroundCode(int colour) { return 40 + kAnsiColourOfPc[colour & 7]; }

struct Cell {
  char ch = ' ';
  int foreground = kUnknown;
  int background = kUnknown;
  bool known = false;  // false: whatever the terminal showed before the run
};

// Cells look alike when they show the same: a blank's foreground is invisible.
bool looksAlike(const Cell& a, const Cell& b) {
  return a.known && b.known && a.ch == b.ch && a.background == b.background &&
         (a.ch == ' ' || a.foreground == b.foreground);
}

using Screen = std::array<std::array<Cell, kColumns>, kRows>;
// The rows drawn on since the terminal was last brought up to date.
using RowSet = std::bitset<kRows>;

// What the terminal shows, and the bytes that bring it to a wanted screen.
// Without colours it sends no colour code at all.
class TerminalShadow {
 public:
  explicit TerminalShadow(ConsoleColours colours) : colours_(colours == ConsoleColours::On) {}

  // The escape sequences and text that turn the shown screen into `wanted`,
  // clearing it first when `clearBackground` is not kUnknown, and leaving the
  // cursor at row, column with plain attributes. Empty when nothing changes.
  // REQUIRES: every row outside `drawn` already shows what `wanted` holds; a
  // clear comes with every row in `drawn`.
  std::string update(const Screen& wanted, const RowSet& drawn, int clearBackground, int row,
                     int column) {
    std::string out;
    if (clearBackground != kUnknown) clear(out, clearBackground);
    for (int r = 0; r < kRows; ++r) {
      if (!drawn[static_cast<std::size_t>(r)]) continue;
      for (int c = 0; c < kColumns; ++c) {
        const Cell& cell = wanted[r][c];
        if (cell.known && !looksAlike(cell, shown_[r][c])) put(out, r + 1, c + 1, cell);
      }
    }
    moveTo(out, std::clamp(row, 1, kRows), std::clamp(column, 1, kColumns));
    if (foreground_ != kUnknown || background_ != kUnknown) {
      out += "\x1b[0m";
      foreground_ = background_ = kUnknown;
    }
    return out;
  }

 private:
  void clear(std::string& out, int background) {
    setColours(out, kUnknown, background);
    out += "\x1b[2J";
    for (auto& line : shown_) line.fill(Cell{' ', kUnknown, background, true});
  }

  void put(std::string& out, int row, int column, const Cell& cell) {
    moveTo(out, row, column);
    setColours(out, cell.ch == ' ' ? kUnknown : cell.foreground, cell.background);
    appendUtf8(out, glyphOfCp437(static_cast<unsigned char>(cell.ch)));
    shown_[row - 1][column - 1] = cell;
    // After the last column the terminal's cursor waits to wrap: place it anew.
    column_ = column < kColumns ? column + 1 : kUnknown;
  }

  void moveTo(std::string& out, int row, int column) {
    if (row == row_ && column == column_) return;
    out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    row_ = row;
    column_ = column;
  }

  // Sets the foreground (unless kUnknown: any will do) and the background.
  void setColours(std::string& out, int foreground, int background) {
    if (!colours_) return;
    std::string params;
    if (foreground != kUnknown && foreground != foreground_) {
      params = std::to_string(foregroundCode(foreground));
      foreground_ = foreground;
    }
    if (background != background_) {
      if (!params.empty()) params += ';';
      params += std::to_string(backgroundCode(background));
      background_ = background;
    }
    if (!params.empty()) out += "\x1b[" + params + "m";
  }

  const bool colours_;
  Screen shown_{};
  int row_ = kUnknown;
  int column_ = kUnknown;
  int foreground_ = kUnknown;
  int background_ = kUnknown;
};

// The console on an ANSI/VT terminal. Drawing changes a screen held in
// memory; flush() sends only the cells that differ from what the terminal
// shows, in one write, looking only at the rows drawn on since the last one.
// Without colours every cell is drawn in the terminal's own colours.
class AnsiConsole : public Console {
 public:
  AnsiConsole(Terminal& terminal, ConsoleColours colours)
      : terminal_(terminal), shadow_(colours), colours_(colours == ConsoleColours::On) {}

  void clearScreen() override {
    for (auto& line : screen_) line.fill(Cell{' ', foreground_, background_, true});
    clearBackground_ = background_;
    drawn_.set();
    moveCursor(1, 1);
  }
  void setColours(int foreground) override {
    if (colours_) foreground_ = foreground;
  }
  void setColours(int foreground, int background) override {
    if (!colours_) return;
    foreground_ = foreground;
    background_ = background;
  }
  void moveCursor(int row, int column) override {
    row_ = row;
    column_ = column;
    changed_ = true;
  }
  void writeText(std::string_view text) override {
    if (row_ >= 1 && row_ <= kRows) drawn_.set(static_cast<std::size_t>(row_ - 1));
    for (char c : text) {
      if (row_ >= 1 && row_ <= kRows && column_ >= 1 && column_ <= kColumns) {
        screen_[row_ - 1][column_ - 1] = Cell{c, foreground_, background_, true};
      }
      ++column_;
    }
    changed_ = true;
  }
  void endLine() override { moveCursor(row_ + 1, 1); }

  void flush() override {
    if (!changed_) return;
    const std::string out = shadow_.update(screen_, drawn_, clearBackground_, row_, column_);
    clearBackground_ = kUnknown;
    drawn_.reset();
    changed_ = false;
    if (!out.empty()) terminal_.write(out);
  }

 private:
  Terminal& terminal_;
  TerminalShadow shadow_;
  const bool colours_;
  Screen screen_{};
  int row_ = 1;
  int column_ = 1;
  int foreground_ = 7;
  int background_ = 0;
  int clearBackground_ = kUnknown;  // a clear not yet sent
  RowSet drawn_;                    // rows to compare at the next flush
  bool changed_ = false;
};

}  // namespace

std::unique_ptr<Console> newAnsiConsole(Terminal& terminal, ConsoleColours colours) {
  return std::make_unique<AnsiConsole>(terminal, colours);
}

}  // namespace tierling

#include <algorithm>
#include <array>
#include <bitset>
#include <string>

#include "platform/console.h"
#include "platform/terminal.h"

namespace tierling {
namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kUnknown = -1;  // a terminal cursor or colour we cannot vouch for

// Code page 437 as Unicode. The control codes 1 to 31 and 127 show their PC
// glyphs, so every byte fills exactly one cell; byte 0 shows as a blank.
constexpr std::array<char16_t, 32> kLowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char16_t kDeleteGlyph = 0x2302;
constexpr std::array<char16_t, 128> kHighGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

char16_t glyphOf(unsigned char byte) {
  if (byte < kLowGlyphs.size()) return kLowGlyphs[byte];
  if (byte == 127) return kDeleteGlyph;
  if (byte > 127) return kHighGlyphs[byte - 128];
  return byte;
}

void appendUtf8(std::string& out, char16_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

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
class TerminalShadow {
 public:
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
    appendUtf8(out, glyphOf(static_cast<unsigned char>(cell.ch)));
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

  Screen shown_{};
  int row_ = kUnknown;
  int column_ = kUnknown;
  int foreground_ = kUnknown;
  int background_ = kUnknown;
};

// The console on an ANSI/VT terminal. Drawing changes a screen held in
// memory; flush() sends only the cells that differ from what the terminal
// shows, in one write, looking only at the rows drawn on since the last one.
class AnsiConsole : public Console {
 public:
  explicit AnsiConsole(Terminal& terminal) : terminal_(terminal) {}

  void clearScreen() override {
    for (auto& line : screen_) line.fill(Cell{' ', foreground_, background_, true});
    clearBackground_ = background_;
    drawn_.set();
    moveCursor(1, 1);
  }
  void setColours(int foreground) override { foreground_ = foreground; }
  void setColours(int foreground, int background) override {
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

std::unique_ptr<Console> newAnsiConsole(Terminal& terminal) {
  return std::make_unique<AnsiConsole>(terminal);
}

}  // namespace tierling

#include "display/display.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/terminal.h"
#include "text/conversions.h"

namespace tierling {
namespace {

// The palette numbers the screen uses.
constexpr int kBlack = 0;
constexpr int kMagenta = 5;
constexpr int kDarkGrey = 8;
constexpr int kLightRed = 12;
constexpr int kLightMagenta = 13;

// Code page 437 bytes of the box and the bars.
constexpr char kVertical = '\xB3';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kHorizontal = '\xC4';
constexpr char kBottomRight = '\xD9';
constexpr char kTopLeft = '\xDA';
constexpr char kFullBlock = '\xDB';
constexpr char kRightHalf = '\xDD';  // right end of a bar frame
constexpr char kLeftHalf = '\xDE';   // left end of a bar frame

constexpr int kBoxInside = 39;  // columns between the box's sides
constexpr int kTitlePad = 22;   // blanks after the title
constexpr int kBarCells = 25;
constexpr int kBarColumn = 20;
constexpr int kPercentColumn = 29;
constexpr std::int16_t kMagentaPercent = 49;  // percentage text on magenta from here on
constexpr std::string_view kFullPercent = " 100%";

// One piece of a status line: its text in its foreground colour.
struct Piece {
  std::string text;
  int foreground;
};

struct StatusLayout {
  bool setsBackground;  // both colours set before the first piece
  std::vector<Piece> pieces;
  bool endsLine;
};

std::string repeated(char c, int count) { return std::string(static_cast<std::size_t>(count), c); }

// The empty frame of a bar after the file name: the left end, 25 blanks and
// the right end.
std::vector<Piece> withFrame(std::vector<Piece> pieces, std::string leftEnd) {
  pieces.push_back({std::move(leftEnd) + repeated(' ', kBarCells), kLightMagenta});
  pieces.push_back({std::string(1, kRightHalf), kDarkGrey});
  return pieces;
}

StatusLayout statusLayout(StatusLine line) {
  const std::string left(1, kLeftHalf);
  switch (line) {
    case StatusLine::Configuration:
      return {false,
              {{"Reading ", kMagenta}, {"TIERLING.CFG ", kLightMagenta}, {"file.", kMagenta}},
              true};
    case StatusLine::Load:
      return {true, withFrame({{"Reading ", kMagenta}, {"USERS.DAT ", kLightMagenta}}, left), true};
    case StatusLine::Save:
      return {true, withFrame({{"Writing ", kMagenta}, {"USERS.DAT", kLightMagenta}}, " " + left),
              true};
    case StatusLine::Log:
      return {true,
              {{"Writing ", kMagenta},
               {"RANKLOG.TXT ", kLightMagenta},
               {"Log file", kMagenta},
               {"...", kMagenta}},
              true};
    case StatusLine::Bulletin:
      return {false, {{"Writing ANSI Bulletin", kMagenta}, {"..", kMagenta}}, true};
    case StatusLine::Mail:
      return {false, {{"Writing ", kMagenta}, {"EMAIL.DAT", kLightMagenta}}, false};
  }
  return {false, {}, true};
}

// The fixed screen of a run, drawn on a console.
class ScreenDisplay : public Display {
 public:
  explicit ScreenDisplay(Console& console) : console_(console) {}

  void showBanner() override {
    console_.clearScreen();
    console_.setColours(kMagenta);
    console_.writeText(kTopLeft + repeated(kHorizontal, kBoxInside) + kTopRight);
    console_.endLine();
    console_.setColours(kMagenta);
    console_.writeText(std::string(1, kVertical) + "  ");
    console_.setColours(kLightMagenta);
    console_.writeText("Tierling v3.0  " + repeated(' ', kTitlePad));
    console_.setColours(kMagenta);
    console_.writeText(std::string(1, kVertical));
    console_.endLine();
    console_.writeText(kVertical + repeated(' ', kBoxInside) + kVertical);
    console_.endLine();
    console_.writeText(kBottomLeft + repeated(kHorizontal, kBoxInside) + kBottomRight);
    console_.endLine();
    console_.endLine();
    console_.flush();
  }

  void showStatusLine(StatusLine line) override {
    const StatusLayout layout = statusLayout(line);
    if (layout.setsBackground) console_.setColours(kMagenta, kBlack);
    for (const Piece& piece : layout.pieces) {
      console_.setColours(piece.foreground);
      console_.writeText(piece.text);
    }
    if (layout.endsLine) {
      console_.endLine();
    } else {
      // The mail line stays open; "All done!" follows after a line end.
      console_.setColours(kMagenta);
    }
    console_.flush();
  }

  void drawBar(int row, std::int16_t percent) override {
    drawCells(row, barCells(percent));
    drawPercent(row, percent < kMagentaPercent ? kBlack : kMagenta, formatInteger(percent) + "%");
    console_.flush();
  }

  void completeBar(int row) override {
    drawCells(row, kBarCells);
    drawPercent(row, kMagenta, kFullPercent);
    console_.flush();
  }

  void showClosingLine() override {
    console_.endLine();
    console_.setColours(kLightRed);
    console_.writeText("All done!");
    console_.endLine();
    console_.flush();
  }

  void flush() override { console_.flush(); }

 private:
  void drawCells(int row, int cells) {
    console_.moveCursor(row, kBarColumn);
    console_.setColours(kMagenta, kBlack);
    console_.writeText(repeated(kFullBlock, cells));
    console_.endLine();
  }

  void drawPercent(int row, int background, std::string_view text) {
    console_.moveCursor(row, kPercentColumn);
    console_.setColours(kLightMagenta, background);
    console_.writeText(text);
    console_.endLine();
  }

  Console& console_;
};

// A status line as one line of plain text.
const char* plainStatusText(StatusLine line) {
  switch (line) {
    case StatusLine::Configuration: return "Reading TIERLING.CFG file.";
    case StatusLine::Load: return "Reading USERS.DAT";
    case StatusLine::Save: return "Writing USERS.DAT";
    case StatusLine::Log: return "Writing RANKLOG.TXT Log file...";
    case StatusLine::Bulletin: return "Writing ANSI Bulletin..";
    case StatusLine::Mail: return "Writing EMAIL.DAT";
  }
  return "";
}

// The status texts as plain lines, for a standard output that is not a
// terminal: no banner, no bars, no escape sequences.
class PlainDisplay : public Display {
 public:
  explicit PlainDisplay(Terminal& terminal) : terminal_(terminal) {}

  void showBanner() override {}
  void showStatusLine(StatusLine line) override { writeLine(plainStatusText(line)); }
  void drawBar(int, std::int16_t) override {}
  void completeBar(int) override {}
  void showClosingLine() override { writeLine("All done!"); }
  void flush() override {}

 private:
  void writeLine(std::string_view text) { terminal_.write(std::string(text) + '\n'); }

  Terminal& terminal_;
};

}  // namespace

std::unique_ptr<Display> newScreenDisplay(Console& console) {
  return std::make_unique<ScreenDisplay>(console);
}

std::unique_ptr<Display> newPlainDisplay(Terminal& terminal) {
  return std::make_unique<PlainDisplay>(terminal);
}

std::int16_t barPercent(std::int32_t i, std::int32_t lastUser) {
  return roundToInt16(Extended::quotient(i, lastUser).times(100));
}

std::int16_t barCells(std::int16_t percent) { return roundToInt16(Extended::quotient(percent, 4)); }

}  // namespace tierling

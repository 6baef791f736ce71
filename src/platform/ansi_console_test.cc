/*
 * Checks the ANSI console by decoding the bytes it sends and comparing the rebuilt screen with a
 * second console that records the same drawing calls. VtScreen decodes the bytes and
 * expectSameScreen compares cells, cursor and attributes. The fixture drives both consoles step by
 * step and feeds the decoder just the output of the latest step, so the decoder's cells, cursor
 * and colours have to carry over between steps. Other tests count terminal writes, or look at the
 * raw bytes or single glyphs, because a correct picture alone would not show needless output.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "display/display.h"
#include "testing/fake_terminal.h"
#include "testing/recording_console.h"

namespace tierling {
namespace {

using testing::FakeTerminal;
using testing::RecordingConsole;

constexpr int kDefault = -1;  // the terminal's own colour, after SGR 0

// ANSI numbers its colours red, green, yellow, blue, magenta, cyan; the PC
// palette blue, green, cyan, red, magenta, brown. The PC colour of each ANSI one.
constexpr int kPcColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Just enough of a VT terminal to rebuild the cells from what the console
// sends: CUP, SGR, ED 2, CR, LF and UTF-8 text. Anything else fails the test.
class VtScreen {
 public:
  struct Cell {
    char32_t code = U'?';  // never sent by the console: "not drawn"
    int foreground = kDefault;
    int background = kDefault;
  };

  // Each step returns the index of the first byte it did not use. A sequence or character must be
  // complete within one call: one cut off at the end makes `at` throw instead of waiting for more
  // bytes.
  void feed(std::string_view bytes) {
    for (std::size_t k = 0; k < bytes.size();) k = step(bytes, k);
  }

  const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  int row() const { return row_; }
  int column() const { return column_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }

 private:
  std::size_t step(std::string_view bytes, std::size_t k) {
    const auto byte = static_cast<unsigned char>(bytes[k]);
    if (byte == 0x1B) return escape(bytes, k);
    if (byte == '\r') {
      column_ = 1;
    } else if (byte == '\n') {
      ++row_;
    } else if (byte < 0x20 || byte == 0x7F) {
      ADD_FAILURE() << "control byte " << int{byte};
    } else {
      return text(bytes, k);
    }
    return k + 1;
  }

  // Takes one sequence from ESC to its final byte. For "\x1b[91;40m" the parameter list is
  // "91;40", the final byte is 'm', and the index returned is just past it.
  std::size_t escape(std::string_view bytes, std::size_t k) {
    EXPECT_EQ(bytes.at(k + 1), '[');
    std::size_t end = k + 2;
    auto inParameters = [](char c) {
      return std::isdigit(static_cast<unsigned char>(c)) || c == ';';
    };
    while (end < bytes.size() && inParameters(bytes[end])) ++end;
    std::vector<int> params;
    std::string_view list = bytes.substr(k + 2, end - k - 2);
    while (!list.empty()) {
      // Without a further semicolon, find gives npos, which the clamp turns into the length of the
      // list. The last number is then taken whole and the list becomes empty, ending the loop.
      const std::size_t semicolon = std::min(list.find(';'), list.size());
      params.push_back(std::stoi(std::string(list.substr(0, semicolon))));
      list.remove_prefix(std::min(semicolon + 1, list.size()));
    }
    command(bytes.at(end), params);
    return end + 1;
  }

  void command(char final, const std::vector<int>& params) {
    if (final == 'H') {
      row_ = params.empty() ? 1 : params.at(0);
      // A missing parameter means 1, so "5H" goes to row 5, column 1.
      column_ = params.size() < 2 ? 1 : params.at(1);
    } else if (final == 'J') {
      EXPECT_EQ(params, std::vector<int>{2});
      // The erased cells take the background in force at that moment, so a console that sent the
      // clear before its background colour would fail the comparison. The cursor stays where it
      // is.
      for (auto& line : cells_) line.fill(Cell{U' ', foreground_, background_});
    } else if (final == 'm') {
      // An SGR without parameters means the same as SGR 0.
      for (int p : params.empty() ? std::vector<int>{0} : params) attribute(p);
    } else {
      ADD_FAILURE() << "escape sequence ending in " << final;
    }
  }

  void attribute(int p) {
    if (p == 0) {
      foreground_ = background_ = kDefault;
    } else if (p >= 30 && p <= 37) {
      foreground_ = kPcColourOfAnsi[p - 30];
    } else if (p >= 90 && p <= 97) {
      // The bright forms lie 8 above the normal ones in the PC palette: 91 gives entry 1, which is
      // 4 (red), plus 8, so 12, light red.
      foreground_ = kPcColourOfAnsi[p - 90] + 8;
    } else if (p >= 40 && p <= 47) {
      background_ = kPcColourOfAnsi[p - 40];
    } else {
      ADD_FAILURE() << "SGR " << p;
    }
  }

  std::size_t text(std::string_view bytes, std::size_t k) {
    const auto lead = static_cast<unsigned char>(bytes[k]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. E2 94 82 starts as 2, becomes 0x94 with the second byte and 0x2502 with the third.
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t n = 1; n < length; ++n) {
      code = (code << 6) | (static_cast<unsigned char>(bytes.at(k + n)) & 0x3F);
    }
    if (row_ < 1 || row_ > 25 || column_ < 1 || column_ > 80) {
      ADD_FAILURE() << "text outside the screen, or relying on the terminal's wrap";
    } else {
      cells_[row_ - 1][column_ - 1] = Cell{code, foreground_, background_};
    }
    // After column 80 this stands at 81 and does not wrap. The console has to send a cursor
    // position before its next text, or the range check above fails.
    ++column_;
    return k + length;
  }

  std::array<std::array<Cell, 80>, 25> cells_{};
  int row_ = 1;
  int column_ = 1;
  int foreground_ = kDefault;
  int background_ = kDefault;
};

// The Unicode of the code page 437 bytes the screen uses.
char32_t unicodeOf(char byte) {
  static const std::pair<char, char32_t> glyphs[] = {
      {'\xB3', U'\u2502'}, {'\xBF', U'\u2510'}, {'\xC0', U'\u2514'},
      {'\xC4', U'\u2500'}, {'\xD9', U'\u2518'}, {'\xDA', U'\u250C'},
      {'\xDB', U'\u2588'}, {'\xDD', U'\u258C'}, {'\xDE', U'\u2590'},
  };
  for (const auto& [cp437, unicode] : glyphs) {
    if (cp437 == byte) return unicode;
  }
  // A byte missing from the table must be printable ASCII, which has the same number in Unicode. A
  // screen that starts using another line or block character needs a new table entry.
  EXPECT_TRUE(byte >= 32 && byte < 127)
      << "no glyph for byte " << int{static_cast<unsigned char>(byte)};
  return static_cast<char32_t>(byte);
}

// The terminal shows what the recording console holds, and its cursor stands
// on the console's cursor with plain attributes.
void expectSameScreen(const VtScreen& vt, const RecordingConsole& recorded) {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const testing::Cell want = recorded.cell(row, column);
      const VtScreen::Cell& got = vt.cell(row, column);
      SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
      ASSERT_EQ(got.code, unicodeOf(want.ch));
      ASSERT_EQ(got.background, want.background);
      // The console leaves a blank's foreground unset, since it cannot be seen, so the two sides
      // may differ there.
      if (want.ch != ' ') {
        ASSERT_EQ(got.foreground, want.foreground);
      }
    }
  }
  // The recorded cursor can run past the edge, as after text that is cut off at column 80, while
  // the console places the terminal's cursor on the nearest cell inside the screen.
  EXPECT_EQ(vt.row(), std::clamp(recorded.cursorRow(), 1, 25));
  EXPECT_EQ(vt.column(), std::clamp(recorded.cursorColumn(), 1, 80));
  EXPECT_EQ(vt.foreground(), kDefault);
  EXPECT_EQ(vt.background(), kDefault);
}

// One console on a fake terminal and a recording console, driven alike.
class AnsiConsoleTest : public ::testing::Test {
 protected:
  // A step gets the display and the console under it.
  using Step = std::function<void(Display&, Console&)>;

  // Applies each step to both displays; after each, what reached the
  // terminal (at most one write a flush) must rebuild the recorded screen.
  void runSteps(const std::vector<Step>& steps) {
    for (std::size_t n = 0; n < steps.size(); ++n) {
      SCOPED_TRACE("step " + std::to_string(n));
      const int writesBefore = terminal.writes;
      const int flushesBefore = recorded.flushes;
      // Each step runs twice, once per console, so a step must not keep state from one call to the
      // next.
      steps[n](*display, *console);
      steps[n](*recordedDisplay, recorded);
      // Fewer writes than flushes are fine: a flush that finds nothing to change sends nothing.
      EXPECT_LE(terminal.writes - writesBefore, recorded.flushes - flushesBefore);
      vt.feed(takeOutput());
      expectSameScreen(vt, recorded);
    }
  }

  // Leaves the terminal's buffer empty, so no byte is fed to the decoder twice.
  std::string takeOutput() {
    std::string out;
    out.swap(terminal.output);
    return out;
  }

  FakeTerminal terminal{true};
  // The console keeps a reference to the terminal, so the terminal must be declared first: it is
  // then built before the console and destroyed after it.
  std::unique_ptr<Console> console = newAnsiConsole(terminal);
  std::unique_ptr<Display> display = newScreenDisplay(*console);
  RecordingConsole recorded;
  std::unique_ptr<Display> recordedDisplay = newScreenDisplay(recorded);
  VtScreen vt;
};

TEST_F(AnsiConsoleTest, FullRunRendersTheRecordedScreen) {
  constexpr std::int32_t kLastUser = 1723;
  auto advanceAll = [](int row) {
    return [row](Display& d, Console&) {
      // The row is captured by value because this step runs after advanceAll has returned.
      ProgressBar bar(d, row, kLastUser);
      for (std::int32_t i = 2; i <= kLastUser; ++i) bar.advance(i);
    };
  };
  runSteps({
      [](Display& d, Console&) { d.showBanner(); },
      [](Display& d, Console&) { d.showStatusLine(StatusLine::Configuration); },
      [](Display& d, Console&) { d.showStatusLine(StatusLine::Load); },
      [](Display& d, Console&) { ProgressBar(d, ProgressBar::kLoadRow, kLastUser).advance(2); },
      [](Display& d, Console&) { ProgressBar(d, ProgressBar::kLoadRow, kLastUser).advance(900); },
      advanceAll(ProgressBar::kLoadRow),
      [](Display& d, Console&) { d.completeBar(ProgressBar::kLoadRow); },
      [](Display& d, Console&) { d.showStatusLine(StatusLine::Save); },
      [](Display& d, Console&) { ProgressBar(d, ProgressBar::kSaveRow, kLastUser).advance(40); },
      [](Display& d, Console&) { d.completeBar(ProgressBar::kSaveRow); },
      [](Display& d, Console&) { d.showStatusLine(StatusLine::Log); },
      [](Display& d, Console&) { d.showStatusLine(StatusLine::Bulletin); },
      [](Display& d, Console&) { d.showStatusLine(StatusLine::Mail); },
      [](Display& d, Console&) { d.showClosingLine(); },
  });
  // The steps prove only that the two screens agree. This shows that the closing text was really
  // drawn.
  EXPECT_EQ(recorded.rowText(12), "All done!");
}

TEST_F(AnsiConsoleTest, PrimitivesAtTheScreenEdges) {
  runSteps({
      [](Display&, Console& c) {
        // The colours come before the clear because clearing paints the whole screen in the
        // current background.
        c.setColours(14, 5);
        c.clearScreen();
        c.writeText("on magenta");
        c.moveCursor(3, 75);
        c.setColours(15, 0);
        c.writeText("past the edge");  // columns 81 on are not shown
        // Only "xy" fits, in the last two cells of the screen. The "z" is dropped, but the
        // console's own column still runs on to 82.
        c.moveCursor(25, 79);
        c.setColours(2);
        c.writeText("xyz");
        c.flush();
      },
      [](Display&, Console& c) {
        c.moveCursor(3, 75);
        c.setColours(9, 5);
        c.writeText("PAST");  // overwrites in new colours
        c.endLine();
        c.flush();
      },
  });
  // The first step left "past t" in columns 75 to 80. "PAST" covers four of them, and the old " t"
  // must survive.
  EXPECT_EQ(recorded.rowText(3).substr(74), "PAST t");
}

TEST_F(AnsiConsoleTest, RedrawingTheSameBarSendsNothing) {
  display->showBanner();
  display->showStatusLine(StatusLine::Load);
  display->drawBar(ProgressBar::kLoadRow, 50);
  const int writes = terminal.writes;
  takeOutput();
  for (int n = 0; n < 1000; ++n) display->drawBar(ProgressBar::kLoadRow, 50);
  // Sends whatever the redraws might have left pending. Their rows are marked as drawn, but the
  // cells and the cursor match what the terminal shows, so there is nothing to write.
  display->flush();
  EXPECT_EQ(terminal.writes, writes);
  EXPECT_EQ(terminal.output, "");
}

TEST_F(AnsiConsoleTest, ABarSendsOneWriteForEachNewPercentage) {
  constexpr std::int32_t kLastUser = 1723;
  display->showBanner();
  display->showStatusLine(StatusLine::Load);
  const int writes = terminal.writes;
  // The loop advances 1722 times, and the set folds repeated percentages into one, giving the
  // number of writes expected.
  std::set<std::int16_t> percentages;
  ProgressBar bar(*display, ProgressBar::kLoadRow, kLastUser);
  for (std::int32_t i = 2; i <= kLastUser; ++i) {
    bar.advance(i);
    percentages.insert(barPercent(i, kLastUser));
  }
  EXPECT_EQ(terminal.writes - writes, static_cast<int>(percentages.size()));
}

TEST_F(AnsiConsoleTest, FlushWithNothingNewWritesNothing) {
  console->flush();
  EXPECT_EQ(terminal.writes, 0);
  display->showBanner();
  EXPECT_EQ(terminal.writes, 1);
  console->flush();
  display->flush();
  EXPECT_EQ(terminal.writes, 1);
  // The reset comes after the final cursor move, so plain attributes are the last thing sent.
  EXPECT_TRUE(terminal.output.ends_with("\x1b[0m"));
}

TEST_F(AnsiConsoleTest, EveryByteIsOneCellOfItsOwnGlyph) {
  console->clearScreen();
  for (int byte = 0; byte < 256; ++byte) {
    // Lays the bytes out 64 to a row, clear of the right edge: byte 200 lands in row 4, column 9.
    console->moveCursor(1 + byte / 64, 1 + byte % 64);
    console->writeText(std::string(1, static_cast<char>(byte)));
  }
  console->flush();
  vt.feed(terminal.output);
  std::set<char32_t> glyphs;
  // Byte 0 is left out because it shows as a blank, just like byte 32, and would spoil the count
  // of distinct glyphs.
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t code = vt.cell(1 + byte / 64, 1 + byte % 64).code;
    // The decoder rejects raw control bytes itself, but 0x80 to 0x9F arrive as two-byte UTF-8 and
    // would pass it unnoticed.
    EXPECT_FALSE(code < 0x20 || (code >= 0x7F && code < 0xA0)) << byte;
    glyphs.insert(code);
  }
  EXPECT_EQ(glyphs.size(), 255u);
  const std::pair<int, char32_t> spots[] = {
      {0, U' '},        {1, U'\u263A'},   {31, U'\u25BC'},  {'A', U'A'},      {127, U'\u2302'},
      {128, U'\u00C7'}, {155, U'\u00A2'}, {176, U'\u2591'}, {205, U'\u2550'}, {224, U'\u03B1'},
      {225, U'\u00DF'}, {236, U'\u221E'}, {251, U'\u221A'}, {254, U'\u25A0'}, {255, U'\u00A0'},
  };
  for (const auto& [byte, code] : spots)
    EXPECT_EQ(vt.cell(1 + byte / 64, 1 + byte % 64).code, code) << byte;
}

// The colours as ANSI terminals know them: "All done!" in light red must
// not come out light blue.
TEST(AnsiConsoleColourTest, PcColoursBecomeTheirAnsiNamesakes) {
  const struct {
    int foreground, background;
    const char* sgr;
  } cases[] = {
      {0, 0, "\x1b[30;40m"},  {1, 0, "\x1b[34;40m"},  {4, 0, "\x1b[31;40m"},
      {5, 5, "\x1b[35;45m"},  {6, 0, "\x1b[33;40m"},  {8, 0, "\x1b[90;40m"},
      {12, 0, "\x1b[91;40m"}, {13, 5, "\x1b[95;45m"}, {14, 0, "\x1b[93;40m"},
  };
  for (const auto& c : cases) {
    FakeTerminal terminal(true);
    std::unique_ptr<Console> console = newAnsiConsole(terminal);
    console->setColours(c.foreground, c.background);
    console->writeText("X");
    console->flush();
    // A new console has no colour in force, so it sends foreground and background together. The
    // cursor move goes out before them, which puts the X directly behind the colour sequence.
    EXPECT_NE(terminal.output.find(std::string(c.sgr) + "X"), std::string::npos)
        << "colour " << c.foreground << " on " << c.background << ": " << terminal.output;
  }
}

}  // namespace
}  // namespace tierling

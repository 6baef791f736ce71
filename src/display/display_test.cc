/*
 * Checks what a run shows, cell by cell on a recording console and as text lines on a fake
 * terminal. showRun makes the display calls in the order of a run, and expectScreen compares the
 * outcome with a list of coloured spans. Rows matter throughout: the banner leaves the cursor on
 * row 6 and each closed status line moves it down one, so the load bar fits row 7 only when the
 * configuration line came before it. The remaining tests check the rounding of percentages and
 * cells, and that ProgressBar draws each change once.
 */
#include "display/display.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "testing/expected_screen.h"
#include "testing/fake_terminal.h"
#include "testing/recording_console.h"
#include "testing/recording_display.h"

namespace tierling {
namespace {

using testing::Cell;
using testing::RecordingConsole;

// -1 is no palette number, so it cannot be mistaken for a real colour.
constexpr int kAny = -1;  // a blank's foreground cannot be seen

std::string times(int count, char c) { return std::string(static_cast<std::size_t>(count), c); }

using Span = testing::ScreenSpan;
using testing::fullRunScreen;
using testing::noMarkedUsersScreen;

// Every cell outside the spans is a blank on black.
void expectScreen(const RecordingConsole& console, const std::vector<Span>& spans) {
  // Starts from an empty 80 by 25 screen and lays the spans over it in order, so a later span wins
  // where two overlap. Rows and columns count from 1, and a span has to fit within its row, as the
  // indexes are not checked.
  std::array<std::array<Cell, 80>, 25> expected;
  for (auto& row : expected) row.fill(Cell{' ', kAny, 0});
  for (const Span& span : spans) {
    for (std::size_t k = 0; k < span.text.size(); ++k) {
      expected[span.row - 1][span.column - 1 + k] =
          Cell{span.text[k], span.foreground, span.background};
    }
  }
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const Cell want = expected[row - 1][column - 1];
      const Cell got = console.cell(row, column);
      SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
      EXPECT_EQ(got.ch, want.ch);
      EXPECT_EQ(got.background, want.background);
      // The background is compared for each cell, since it shows even behind a blank; the
      // foreground only inside the spans.
      if (want.foreground != kAny) {
        EXPECT_EQ(got.foreground, want.foreground);
      }
    }
  }
  EXPECT_EQ(console.offScreenCharacters, 0);
}

// The display calls of a run, through the bars the stages use.
void showRun(Display& display, std::int32_t lastUser, bool anyMarked) {
  // The order has to stay: each bar is drawn into the frame that its status line has just written,
  // and each drawing leaves the cursor at the start of the next row, where the next status line
  // goes.
  display.showBanner();
  display.showStatusLine(StatusLine::Configuration);
  display.showStatusLine(StatusLine::Load);
  ProgressBar load(display, ProgressBar::kLoadRow, lastUser);
  // Starts at 2 because advance() requires it.
  for (std::int32_t i = 2; i <= lastUser; ++i) load.advance(i);
  load.complete();
  display.showStatusLine(StatusLine::Save);
  ProgressBar save(display, ProgressBar::kSaveRow, lastUser);
  if (anyMarked) {
    // Only some users are saved, so the save bar takes larger steps. 23 of 40 is the last one, and
    // complete() must fill the rest.
    for (std::int32_t i : {3, 17, 23}) save.advance(i);
  }
  save.complete();
  display.showStatusLine(StatusLine::Log);
  if (anyMarked) {
    display.showStatusLine(StatusLine::Bulletin);
    display.showStatusLine(StatusLine::Mail);
  }
  display.showClosingLine();
}

class DisplayTest : public ::testing::Test {
 protected:
  // The display keeps a reference to the console, so the console is declared first: it is built
  // before the display and destroyed after it.
  RecordingConsole console;
  std::unique_ptr<Display> display = newScreenDisplay(console);
};

TEST_F(DisplayTest, FullRunDrawsTheWholeScreen) {
  showRun(*display, 40, true);
  expectScreen(console, fullRunScreen());
  // The mail line stays open on row 11. The closing line first ends it, writes "All done!" on row
  // 12 and leaves the cursor on row 13.
  EXPECT_EQ(console.cursorRow(), 13);
  EXPECT_EQ(console.cursorColumn(), 1);
}

TEST_F(DisplayTest, RunWithoutMarkedUsersLeavesRowTenEmpty) {
  showRun(*display, 40, false);
  expectScreen(console, noMarkedUsersScreen());
  // The log line on row 9 is closed, so the line end before "All done!" leaves row 10 blank and
  // the text lands on row 11.
  EXPECT_EQ(console.cursorRow(), 12);
  EXPECT_EQ(console.cursorColumn(), 1);
}

// The console is flushed once at the end of each call, not after each piece of text. The counts
// add up over the test.
TEST_F(DisplayTest, EveryOperationEndsWithOneFlush) {
  display->showBanner();
  EXPECT_EQ(console.flushes, 1);
  display->showStatusLine(StatusLine::Load);
  EXPECT_EQ(console.flushes, 2);
  display->drawBar(7, 50);
  EXPECT_EQ(console.flushes, 3);
  display->completeBar(7);
  EXPECT_EQ(console.flushes, 4);
  display->showClosingLine();
  EXPECT_EQ(console.flushes, 5);
}

TEST_F(DisplayTest, MailLineStaysOpenAtColumnEighteenInMagenta) {
  display->showBanner();
  display->showStatusLine(StatusLine::Mail);
  EXPECT_EQ(console.cursorRow(), 6);
  // "Writing EMAIL.DAT" has 17 characters, so the cursor waits in column 18.
  EXPECT_EQ(console.cursorColumn(), 18);
  EXPECT_EQ(console.foreground(), 5);
}

TEST_F(DisplayTest, StatusLinesAfterAMagentaBackgroundSetBlackAgain) {
  display->showBanner();
  for (StatusLine line : {StatusLine::Load, StatusLine::Save, StatusLine::Log}) {
    // Leaves a magenta background behind, as a bar's percentage can. These three lines set both
    // colours before their first piece; without that their text would stand on magenta. The first
    // of them lands on row 6 here because no configuration line was shown.
    console.setColours(1, 5);
    display->showStatusLine(line);
  }
  for (int row = 6; row <= 8; ++row) {
    for (int column = 1; column <= 45; ++column) {
      EXPECT_EQ(console.cell(row, column).background, 0) << row << "," << column;
    }
  }
}

// The bar row from column 19 to 45 in readable characters: '[' and ']' the
// frame ends, '#' a bar cell.
std::string barText(const RecordingConsole& console, int row) {
  // The frame ends are in columns 19 and 45 and the 25 cells between them, so the text has 27
  // characters.
  std::string text;
  for (int column = 19; column <= 45; ++column) {
    const char c = console.cell(row, column).ch;
    text += c == '\xDE' ? '[' : c == '\xDD' ? ']' : c == '\xDB' ? '#' : c;
  }
  return text;
}

// The backgrounds of columns 19 to 45, one digit a cell.
std::string barBackgrounds(const RecordingConsole& console, int row) {
  std::string text;
  for (int column = 19; column <= 45; ++column) {
    text += static_cast<char>('0' + console.cell(row, column).background);
  }
  return text;
}

struct BarCase {
  std::int32_t i;
  std::int32_t lastUser;
  const char* bar;
  const char* backgrounds;
};

// 23 of 40 is 58 percent, or 14 cells in columns 20 to 33. The percentage is written over them
// from column 29, starting with a blank, which leaves one cell visible at column 33. 48 and 49
// percent both have 12 cells and differ only in the background of the text, which turns magenta at
// 49.
TEST_F(DisplayTest, OneAdvanceOnAnEmptyFrame) {
  const BarCase cases[] = {
      {23, 40, "[######### 58%#           ]", "000000000055550000000000000"},
      {59, 200, "[#######   29%            ]", "000000000000000000000000000"},
      {97, 200, "[######### 48%            ]", "000000000000000000000000000"},
      {48, 100, "[######### 48%            ]", "000000000000000000000000000"},
      {49, 100, "[######### 49%            ]", "000000000055550000000000000"},
      {2, 3, "[######### 67%####        ]", "000000000055550000000000000"},
      {2, 2, "[######### 100%###########]", "000000000055555000000000000"},
      {2, 50, "[#         4%             ]", "000000000000000000000000000"},
  };
  for (const BarCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.i) + " of " + std::to_string(c.lastUser));
    // Each case needs an empty frame, because a drawing does not clear what an earlier one left.
    RecordingConsole fresh;
    std::unique_ptr<Display> screen = newScreenDisplay(fresh);
    screen->showBanner();
    screen->showStatusLine(StatusLine::Configuration);
    screen->showStatusLine(StatusLine::Load);
    // A new bar has shown nothing yet, so its first advance always draws.
    ProgressBar(*screen, ProgressBar::kLoadRow, c.lastUser).advance(c.i);
    EXPECT_EQ(barText(fresh, 7), c.bar);
    EXPECT_EQ(barBackgrounds(fresh, 7), c.backgrounds);
    // Column 30 holds the first digit, and column 20 the first bar cell, which even the smallest
    // case of 4 percent fills.
    EXPECT_EQ(fresh.cell(7, 30).foreground, 13);
    EXPECT_EQ(fresh.cell(7, 20).foreground, 5);
    EXPECT_EQ(fresh.cursorRow(), 8);
    EXPECT_EQ(fresh.cursorColumn(), 1);
  }
}

TEST_F(DisplayTest, LaterDrawingsClearNothing) {
  display->showBanner();
  display->showStatusLine(StatusLine::Configuration);
  display->showStatusLine(StatusLine::Load);
  display->drawBar(7, 100);
  // Draws one cell and " 4%" over columns 29 to 31. The "0%" of the earlier " 100%" stays in
  // columns 32 and 33 with its magenta background, and so do the old cells.
  display->drawBar(7, 4);
  EXPECT_EQ(barText(console, 7), "[######### 4%0%###########]");
  EXPECT_EQ(barBackgrounds(console, 7), "000000000000055000000000000");
}

// A run that saves no user never calls advance, so completeBar alone has to fill the frame. It
// also leaves the cursor below the bar, which is why the save line starts on row 8.
TEST_F(DisplayTest, CompleteWithoutAdvanceFillsTheSaveFrame) {
  display->showBanner();
  display->showStatusLine(StatusLine::Configuration);
  display->showStatusLine(StatusLine::Load);
  display->completeBar(7);
  display->showStatusLine(StatusLine::Save);
  EXPECT_EQ(console.rowText(8), "Writing USERS.DAT \xDE" + times(25, ' ') + "\xDD");
  display->completeBar(8);
  EXPECT_EQ(barText(console, 8), "[######### 100%###########]");
  EXPECT_EQ(barBackgrounds(console, 8), "000000000055555000000000000");
  EXPECT_EQ(console.cursorRow(), 9);
  EXPECT_EQ(console.cursorColumn(), 1);
}

TEST(DisplayBarPercent, RoundsInExtendedPrecisionHalvesToEven) {
  struct Case {
    std::int32_t i, lastUser;
    std::int16_t percent;
  };
  // The quotient is rounded before it is multiplied by 100, so a case that is a half on paper need
  // not be one here: 59 of 200 ends below 29.5. 1722 of 1723 is 99.94 and already shows 100, one
  // user before the last.
  const Case cases[] = {
      {23, 40, 58},   // 57 in double precision
      {59, 200, 29},  // exactly 29.5 would give 30
      {97, 200, 48},  // 48.5
      {2, 16, 12},    // 12.5 exactly
      {3, 8, 38},     // 37.5 exactly
      {2, 3, 67},    {48, 100, 48},   {49, 100, 49},     {2, 2, 100},
      {2, 1723, 0},  {862, 1723, 50}, {1722, 1723, 100}, {1723, 1723, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(barPercent(c.i, c.lastUser), c.percent) << c.i << " of " << c.lastUser;
  }
}

TEST(DisplayBarCells, QuarterOfThePercentHalvesToEven) {
  // 2, 10, 58 and 98 percent are halves that go down to the even count, 6 and 14 go up. 99 / 4 =
  // 24.75 gives all 25 cells, so the bar looks full before 100 percent.
  const std::int16_t cells[][2] = {{0, 0},   {2, 0},   {6, 2},   {10, 2},  {14, 4},  {49, 12},
                                   {58, 14}, {67, 17}, {98, 24}, {99, 25}, {100, 25}};
  for (const auto& c : cells) EXPECT_EQ(barCells(c[0]), c[1]) << c[0];
}

// Users that leave the percentage where it was draw nothing: 96 and 97 of
// 200 both show 48, 99 and 100 both 50 (49.5 goes to the even 50).
TEST(DisplayProgressBar, DrawsOnlyWhenThePercentageChanges) {
  testing::RecordingDisplay display;
  ProgressBar bar(display, ProgressBar::kSaveRow, 200);
  // Both ways of skipping are met. For user 97, 200 * 97 is not below 97 * 200, so the percentage
  // is worked out and found to be 48 again. For user 100, 20000 is below 101 * 200, so it is not
  // worked out at all.
  for (std::int32_t i = 96; i <= 100; ++i) bar.advance(i);
  bar.complete();
  EXPECT_EQ(display.events,
            (std::vector<std::string>{"bar 8 48", "bar 8 49", "bar 8 50", "complete 8"}));
}

// The bar skips working out a percentage it knows to be the one shown; what
// it draws is still every change of barPercent, for every board size.
TEST(DisplayProgressBar, DrawsEveryChangeOfThePercentageForEveryBoardSize) {
  for (std::int32_t lastUser = 2; lastUser <= 1723; ++lastUser) {
    testing::RecordingDisplay display;
    ProgressBar bar(display, ProgressBar::kLoadRow, lastUser);
    std::vector<std::string> expected;
    // No percentage is -1, so the first user is expected to be drawn even at 0 percent, as with 2
    // of 1723.
    std::int16_t shown = -1;
    for (std::int32_t i = 2; i <= lastUser; ++i) {
      bar.advance(i);
      // Worked out for each user without the shortcut, so a shortcut that skips one user too many
      // shows up as a missing event.
      const std::int16_t percent = barPercent(i, lastUser);
      if (percent != shown) expected.push_back("bar 7 " + std::to_string(percent));
      shown = percent;
    }
    ASSERT_EQ(display.events, expected) << "lastUser " << lastUser;
  }
}

TEST(DisplayPlain, OneTextLinePerStatusAndNoScreen) {
  testing::FakeTerminal terminal;
  std::unique_ptr<Display> display = newPlainDisplay(terminal);
  showRun(*display, 40, true);
  // Adds nothing to the output or to the number of writes, as the plain form sends each line at
  // once.
  display->flush();
  EXPECT_EQ(terminal.output,
            "Reading TIERLING.CFG file.\n"
            "Reading USERS.DAT\n"
            "Writing USERS.DAT\n"
            "Writing RANKLOG.TXT Log file...\n"
            "Writing ANSI Bulletin..\n"
            "Writing EMAIL.DAT\n"
            "All done!\n");
  // One write per text line, with its line end included; the banner and the bars write nothing.
  EXPECT_EQ(terminal.writes, 7);
}

}  // namespace
}  // namespace tierling

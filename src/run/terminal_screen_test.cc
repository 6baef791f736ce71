// Runs the built program on a pseudo-terminal and checks what a sysop's
// 80 x 25 terminal shows, cell by cell, through a terminal emulator.
//
// With TIERLING_PICTURE_DIR set, the full run also leaves its screen there as
// console.ans and the board's bulletin as promoted.ans (scripts/make-pictures).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/expected_screen.h"
#include "testing/pty_screen.h"
#include "testing/record_layout.h"
#include "testing/scratch_dir.h"

namespace tierling {
namespace {

using std::chrono::milliseconds;
using testing::PtyProgram;
using testing::ScreenCell;
using testing::TerminalScreen;

constexpr milliseconds kRunTimeout{10000};
constexpr int kPlain = TerminalScreen::kDefaultColour;
constexpr const char* kUserFile = "BBS/DATA/USERS.DAT";
constexpr const char* kKeyPrompt = "Hit any key to return to system";

std::string times(int count, char c) { return std::string(static_cast<std::size_t>(count), c); }

using Span = testing::ScreenSpan;
using testing::fullRunScreen;
using testing::noMarkedUsersScreen;
using testing::screenThroughLog;

// The rows a line of text takes on the 80-column terminal.
std::vector<std::string> rowsOf(const std::string& line) {
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < line.size(); at += TerminalScreen::kColumns) {
    rows.push_back(line.substr(at, TerminalScreen::kColumns));
  }
  return rows;
}

// With TIERLING_SCREEN_UNDER_WINE set, the program on the terminal is
// tierling.exe under wine (see programOnTheTerminal), whose console gives
// black as the terminal's default background, so that a cell on the
// terminal's own background counts as one on black, and which names a file
// the Windows way.
bool underWine() {
  const char* set = std::getenv("TIERLING_SCREEN_UNDER_WINE");
  return set != nullptr && *set != '\0';
}
bool blackIsDefault() { return underWine(); }

// The standard-error line for a run in `dir` without TIERLING.CFG: the host
// path and the system's words as Linux, or wine (Z: is the host's root), has them.
std::string missingConfigurationLine(const testing::ScratchDir& dir) {
  std::string host = std::filesystem::canonical(dir.path()).string() + "/tierling.cfg";
  if (!underWine())
    return "tierling: tierling.cfg (" + host + "): File not found: No such file or directory";
  std::replace(host.begin(), host.end(), '/', '\\');
  return "tierling: tierling.cfg (Z:" + host + "): File not found: File not found";
}

// The banner and the configuration line, then the report and the line on
// standard error (`errorLine`) in the terminal's own colours: they set none.
// Returns the spans and the prompt's row.
std::pair<std::vector<Span>, int> missingConfigurationScreen(const std::string& errorLine) {
  std::vector<Span> spans = screenThroughLog();
  std::erase_if(spans, [](const Span& span) { return span.row > 6; });
  spans.push_back({8, 1, "File not found in module TIERLING at address 0002:0101", kPlain, kPlain});
  int row = 9;
  for (const std::string& part : rowsOf(errorLine))
    spans.push_back({row++, 1, part, kPlain, kPlain});
  spans.push_back({row + 1, 1, kKeyPrompt, kPlain, kPlain});
  return {spans, row + 1};
}

std::string describe(const ScreenCell& cell) {
  char text[64];
  std::snprintf(text, sizeof text, "U+%04X fg %d bg %d", static_cast<unsigned>(cell.ch),
                cell.foreground, cell.background);
  return text;
}

int backgroundSeen(int background, bool defaultIsBlack) {
  return defaultIsBlack && background == TerminalScreen::kDefaultColour ? 0 : background;
}

// Every cell outside the spans is a blank on black. A blank's foreground
// cannot be seen and is not compared.
void expectScreen(const TerminalScreen& screen, const std::vector<Span>& spans) {
  const bool defaultIsBlack = blackIsDefault();
  std::array<std::array<ScreenCell, TerminalScreen::kColumns>, TerminalScreen::kRows> want;
  for (auto& row : want) row.fill(ScreenCell{U' ', kPlain, 0});
  for (const Span& span : spans) {
    for (std::size_t k = 0; k < span.text.size(); ++k) {
      want[span.row - 1][span.column - 1 + k] =
          ScreenCell{testing::unicodeOfCp437(static_cast<unsigned char>(span.text[k])),
                     span.foreground, span.background};
    }
  }
  std::string wrong;
  int wrongCells = 0;
  for (int row = 1; row <= TerminalScreen::kRows; ++row) {
    for (int column = 1; column <= TerminalScreen::kColumns; ++column) {
      const ScreenCell& expected = want[row - 1][column - 1];
      const ScreenCell& got = screen.cell(row, column);
      if (got.ch == expected.ch &&
          backgroundSeen(got.background, defaultIsBlack) ==
              backgroundSeen(expected.background, defaultIsBlack) &&
          (expected.ch == U' ' || got.foreground == expected.foreground)) {
        continue;
      }
      if (++wrongCells <= 20) {
        wrong += "  row " + std::to_string(row) + " column " + std::to_string(column) + ": " +
                 describe(got) + ", want " + describe(expected) + "\n";
      }
    }
  }
  std::string shown;
  for (int row = 1; row <= 13; ++row) shown += "  |" + screen.rowText(row) + "\n";
  EXPECT_EQ(wrongCells, 0) << wrong << "The screen:\n" << shown;
}

// A user record: name, an empty title, score and level.
std::string userRecord(const std::string& name, int score, int level) {
  return testing::userRecordBytes({.name = name, .score = score, .level = level});
}

// A user file of `records` records (lastUser one less), every user with the
// same score and level.
std::string usersFile(int records, int score, int level) {
  std::string bytes = userRecord("", 0, 0) + userRecord("Sysop", 0, 0);
  for (int i = 2; i < records; ++i)
    bytes += userRecord("Caller " + std::to_string(i), score, level);
  return bytes;
}

void copySampleBoard(const testing::ScratchDir& dir) {
  std::filesystem::copy(std::string(TIERLING_SOURCE_DIR) + "/examples/board", dir.path(),
                        std::filesystem::copy_options::recursive);
}

// The program on the terminal: the one built here, or, with
// TIERLING_SCREEN_PROGRAM set, another build of it, such as tierling.exe
// under wine (scripts/test --target windows).
std::string programOnTheTerminal() {
  const char* other = std::getenv("TIERLING_SCREEN_PROGRAM");
  return other != nullptr && *other != '\0' ? other : TIERLING_BINARY;
}

class TerminalScreenTest : public ::testing::Test {
 protected:
  PtyProgram& start(const std::vector<std::string>& environment = {}) {
    program_ = std::make_unique<PtyProgram>(programOnTheTerminal(), dir_.path(), environment);
    return *program_;
  }

  // Runs the program to its end and checks the exit status.
  PtyProgram& run(int wantStatus, const std::vector<std::string>& environment = {}) {
    PtyProgram& program = start(environment);
    EXPECT_EQ(program.waitForExit(kRunTimeout), wantStatus);
    return program;
  }

  // With TIERLING_PICTURE_DIR set: the screen and the bulletin for the pictures.
  void keepPictures(const TerminalScreen& screen) const {
    const char* pictures = std::getenv("TIERLING_PICTURE_DIR");
    if (pictures == nullptr) return;
    std::ofstream(std::string(pictures) + "/console.ans", std::ios::binary)
        << testing::ansiArt(screen);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.at("BBS/MISC"))) {
      std::string name = entry.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      if (name == "promoted.ans") {
        std::filesystem::copy_file(entry.path(), std::string(pictures) + "/promoted.ans",
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
  }

  testing::ScratchDir dir_;
  std::unique_ptr<PtyProgram> program_;
};

TEST_F(TerminalScreenTest, FullRunOnTheSampleBoard) {
  copySampleBoard(dir_);
  const TerminalScreen& screen = run(0).screen();
  expectScreen(screen, fullRunScreen());
  EXPECT_EQ(screen.cursorRow, 13);
  EXPECT_EQ(screen.cursorColumn, 1);
  keepPictures(screen);
}

TEST_F(TerminalScreenTest, RunWithoutMarkedUsersLeavesRowTenEmpty) {
  copySampleBoard(dir_);
  dir_.writeFile(kUserFile, usersFile(6, 0, 0));
  const TerminalScreen& screen = run(0).screen();
  expectScreen(screen, noMarkedUsersScreen());
  EXPECT_EQ(screen.cursorRow, 12);
  EXPECT_EQ(screen.cursorColumn, 1);
}

// No TIERLING.CFG: the report follows the configuration line, and only a key
// typed after the wait has begun ends the program.
TEST_F(TerminalScreenTest, FatalErrorWaitsForAKeyTypedAfterThePrompt) {
  PtyProgram& program = start();
  ASSERT_TRUE(program.readUntilShown(kKeyPrompt, kRunTimeout)) << program.output();
  ASSERT_TRUE(program.readUntilKeysUnechoed(kRunTimeout));
  program.sendKeys("x");  // during the pause before the wait: discarded
  program.readFor(milliseconds(800));
  EXPECT_FALSE(program.hasExited()) << "a key typed before the wait ended it";
  program.sendKeys("y");
  EXPECT_EQ(program.waitForExit(kRunTimeout), 53);
  const auto [spans, promptRow] = missingConfigurationScreen(missingConfigurationLine(dir_));
  expectScreen(program.screen(), spans);  // no key echoed
  EXPECT_EQ(program.screen().cursorRow, promptRow + 1);
  EXPECT_EQ(program.screen().cursorColumn, 1);
}

// NO_COLOR: the same screen, character for character, and not one colour.
TEST_F(TerminalScreenTest, NoColorDrawsTheSameScreenWithoutColour) {
  copySampleBoard(dir_);
  PtyProgram& program = run(0, {"NO_COLOR=1"});
  const TerminalScreen& screen = program.screen();
  std::vector<Span> spans = fullRunScreen();
  for (Span& span : spans) span.foreground = span.background = kPlain;
  std::string coloured;
  for (int row = 1; row <= TerminalScreen::kRows; ++row) {
    for (int column = 1; column <= TerminalScreen::kColumns; ++column) {
      const ScreenCell& cell = screen.cell(row, column);
      if (cell.foreground != kPlain || cell.background != kPlain) {
        coloured += " " + std::to_string(row) + ":" + std::to_string(column);
      }
    }
  }
  EXPECT_EQ(coloured, "") << "cells in colour";
  for (const Span& span : spans) {
    for (std::size_t k = 0; k < span.text.size(); ++k) {
      EXPECT_EQ(screen.cell(span.row, span.column + static_cast<int>(k)).ch,
                testing::unicodeOfCp437(static_cast<unsigned char>(span.text[k])))
          << "row " << span.row << " column " << span.column + static_cast<int>(k);
    }
  }
  // Not one colour code went out, a reset neither: no ESC [ digits m.
  const std::string& output = program.output();
  for (std::size_t at = output.find("\x1b["); at != std::string::npos;
       at = output.find("\x1b[", at + 1)) {
    const std::size_t end = output.find_first_not_of("0123456789;", at + 2);
    EXPECT_FALSE(end != std::string::npos && output[end] == 'm') << output.substr(at, 8);
  }
}

// TERM=dumb, or no TERM: the plain lines of a redirected run, at the terminal.
TEST(TerminalScreen, DumbOrMissingTermGivesThePlainLines) {
  for (const char* setting : {"TERM=dumb", "TERM"}) {
    SCOPED_TRACE(setting);
    testing::ScratchDir dir;
    copySampleBoard(dir);
    PtyProgram program(TIERLING_BINARY, dir.path(), {setting});
    EXPECT_EQ(program.waitForExit(kRunTimeout), 0);
    EXPECT_EQ(program.output().find('\x1b'), std::string::npos);
    const TerminalScreen& screen = program.screen();
    const char* rows[] = {"Reading TIERLING.CFG file.",
                          "Reading USERS.DAT",
                          "Writing USERS.DAT",
                          "Writing RANKLOG.TXT Log file...",
                          "Writing ANSI Bulletin..",
                          "Writing EMAIL.DAT",
                          "All done!"};
    for (int row = 1; row <= 7; ++row) EXPECT_EQ(screen.rowText(row), rows[row - 1]) << row;
  }
}

// At the prompt after a report, Ctrl-C counts as the key: the run is over.
TEST_F(TerminalScreenTest, CtrlCAtThePromptCountsAsTheKey) {
  PtyProgram& program = start();
  ASSERT_TRUE(program.readUntilShown(kKeyPrompt, kRunTimeout)) << program.output();
  ASSERT_TRUE(program.readUntilKeysUnechoed(kRunTimeout));
  program.readFor(milliseconds(500));  // past the pause, when keys typed are dropped
  program.sendKeys("\x03");
  EXPECT_EQ(program.waitForExit(kRunTimeout), 53);
}

// Columns 19 to 45 of a bar row: '[' and ']' the frame's ends, '#' a bar cell;
// then '|' and the background of each cell.
std::string barImage(const TerminalScreen& screen, int row) {
  std::string text;
  std::string backgrounds;
  for (int column = 19; column <= 45; ++column) {
    const ScreenCell& cell = screen.cell(row, column);
    text += cell.ch == U'\u2590'   ? '['
            : cell.ch == U'\u258C' ? ']'
            : cell.ch == U'\u2588' ? '#'
            : cell.ch < 0x7F       ? static_cast<char>(cell.ch)
                                   : '?';
    const int background = backgroundSeen(cell.background, blackIsDefault());
    backgrounds += background < 0 ? '-' : static_cast<char>('0' + background);
  }
  return text + "|" + backgrounds;
}

struct Drawing {
  int percent;  // -1: the empty frame
  int cells;
};

// The bar row after a drawing: the cells from column 20, the percentage text
// from column 29 over them, on magenta from 49 % on.
std::string expectedImage(const Drawing& drawing) {
  std::string text = "[" + times(drawing.cells, '#') + times(25 - drawing.cells, ' ') + "]";
  std::string backgrounds = times(27, '0');
  if (drawing.percent >= 0) {
    const std::string percent = " " + std::to_string(drawing.percent) + "%";
    text.replace(10, percent.size(), percent);
    if (drawing.percent >= 49)
      backgrounds.replace(10, percent.size(), times(static_cast<int>(percent.size()), '5'));
  }
  return text + "|" + backgrounds;
}

// The images the bar row went through, one per change.
std::vector<std::string> barHistory(const std::vector<TerminalScreen>& snapshots, int row) {
  std::vector<std::string> history;
  for (const TerminalScreen& screen : snapshots) {
    std::string image = barImage(screen, row);
    if (history.empty() || history.back() != image) history.push_back(std::move(image));
  }
  return history;
}

bool appearInOrder(const std::vector<std::string>& wanted, const std::vector<std::string>& seen) {
  auto next = seen.begin();
  for (const std::string& image : wanted) {
    next = std::find(next, seen.end(), image);
    if (next == seen.end()) return false;
    ++next;
  }
  return true;
}

// Every user is promoted, so both bars advance for every user, and every
// drawing reaches the terminal.
TEST(TerminalScreen, SmallBoardsShowEveryBarDrawing) {
  struct Case {
    int records;
    std::vector<Drawing> drawings;  // after the empty frame
  };
  const Case cases[] = {
      {4, {{67, 17}, {100, 25}}},
      {6, {{40, 10}, {60, 15}, {80, 20}, {100, 25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("lastUser " + std::to_string(c.records - 1));
    testing::ScratchDir dir;
    copySampleBoard(dir);
    dir.writeFile(kUserFile, usersFile(c.records, 6500, 0));
    PtyProgram program(programOnTheTerminal(), dir.path());
    EXPECT_EQ(program.waitForExit(kRunTimeout), 0);
    std::vector<std::string> wanted = {expectedImage({-1, 0})};
    for (const Drawing& drawing : c.drawings) wanted.push_back(expectedImage(drawing));
    for (int row : {7, 8}) {
      const std::vector<std::string> seen = barHistory(program.snapshots(), row);
      std::string listing;
      for (const std::string& image : seen) listing += "  " + image + "\n";
      EXPECT_TRUE(appearInOrder(wanted, seen)) << "row " << row << " went through:\n" << listing;
      EXPECT_EQ(seen.back(), expectedImage({100, 25})) << "row " << row;
    }
  }
}

}  // namespace
}  // namespace tierling

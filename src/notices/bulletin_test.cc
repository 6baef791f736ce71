/*
 * Runs the promoted bulletin writer over small user tables built in memory and compares the bytes
 * it leaves in a scratch directory. The expected file is put together from the frame constants and
 * one rowLine for each listed user, which makes its size 513 + 100 x rows. A separate table of
 * cases calls bulletinText directly to pin the wording of a row. User records are numbered from 2,
 * and a third argument of 0 to user() gives a record that is not listed.
 */
#include "notices/bulletin.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "base/user_table.h"
#include "config/configuration.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "testing/fault_syscalls.h"
#include "testing/recording_display.h"
#include "testing/scratch_dir.h"
#include "testing/stage_helpers.h"
#include "testing/stage_test.h"

namespace tierling {
namespace {

using testing::tableOf;
using testing::user;

const char kBulletinFile[] = "BBS/misc/promoted.ans";

// The lines of promoted.ans, CR LF included.
const std::string kTopEdge =
    "\x1b[40m\x1b[2J\x1b[7C\x1b[0;1m" + std::string(60, '\xDC') + "\x1b[0m\xDC\r\n";
const std::string kTitleLine = "\x1b[7C\x1b[1;47m\xDB" + std::string(15, ' ') +
                               "\x1b[0;30;47mTierling v2.0 Last 15 Promoted" +
                               std::string(14, ' ') + "\x1b[1;40m\xDB\r\n";
// The frame lines are 61 columns wide between the cursor move and the line end: here 1 + 4 + 1 +
// 50 + 1 + 3 + 1. The 50 is the text area that rowLine fills.
const std::string kBoxTop = "\x1b[7C\x1b[37;47m\xDB    \x1b[0;30;47m\xDA" +
                            std::string(50, '\xC4') + "\xBF   \x1b[1;40m\xDB\r\n";
const std::string kBoxBottom =
    "\x1b[7C\x1b[37;47m\xDB    \xC0" + std::string(50, '\xC4') + "\xD9   \x1b[30;40m\xDB\r\n";
const std::string kBlankPanel =
    "\x1b[7C\x1b[37;47m\xDB" + std::string(59, ' ') + "\x1b[30;40m\xDB\r\n";
const std::string kBottomEdge = "\x1b[7C\x1b[0m\xDF\x1b[1;30m" + std::string(60, '\xDF') + "\r\n";

// A row line holding `text` from its second text column on.
std::string rowLine(const std::string& text) {
  // One blank and then the text, cut or padded to 50 bytes, so at most 49 characters of text show
  // and the line is 100 bytes long whatever the text.
  std::string area = " " + text;
  area.resize(50, ' ');
  return "\x1b[7C\x1b[37;47m\xDB    \x1b[0;30;47m\xB3" + area +
         "\x1b[1;37m\xB3   \x1b[30;40m\xDB\r\n";
}

class BulletinTest : public testing::StageTest {
 protected:
  BulletinTest() {
    dir_.makeDir("BBS/misc");
    settings_.systemDir = "BBS";
    // Rank numbers in the tests count these entries from 1, and 0 stands for no rank. The expected
    // rows show a rank name without its first character, so Regular appears as "egular".
    ranks_.entries.push_back({"Novice", 10, 0});
    ranks_.entries.push_back({"Regular", 20, 100});
    ranks_.entries.push_back({"X", 30, 200});
    ranks_.entries.push_back({"A rank with a rather long name", 40, 300});
  }

  void run(const UserTable& users) {
    writePromotedBulletin(settings_, ranks_, users, *files_, display_);
  }

  RunSettings settings_;
  RankTable ranks_;
};

TEST_F(BulletinTest, OneUserGivesA613ByteBulletinWithTheTextAtOffset298) {
  // Ann (record 2) and Cy (record 4) are not flagged, so Bob makes the single row: 513 + 100 = 613
  // bytes.
  run(tableOf({user("Ann", 2, 0), user("Bob", 2), user("Cy", 1, 0)}));

  const std::string bulletin = dir_.readFile(kBulletinFile);
  EXPECT_EQ(bulletin.size(), 613u);
  // The first row starts at 86 + 91 + 92 = 269. Its text comes 29 bytes later, after 28 bytes of
  // colour codes and border and the blank checked below at 297.
  EXPECT_EQ(bulletin.substr(298, 28), "Bob was promoted to a egular");
  EXPECT_EQ(bulletin.substr(297, 1), " ");
  EXPECT_EQ(display_.events, std::vector<std::string>{"status Bulletin"});
}

// Every line at its offset with its bytes; a text too long for its row stops
// at the text area's end and leaves the border as it was.
TEST_F(BulletinTest, LaysOutTheFrameLineByLine) {
  // A 37-character name and " / " leave 9 of the 49 characters for the rank, here " rank wit". The
  // second blank after the slash is the one that follows the dropped "A" of the rank name.
  const std::string longName(37, 'L');
  run(tableOf({user("Ann", 2), user("Quiet", 2, 0), user(longName, 4)}));

  const std::string bulletin = dir_.readFile(kBulletinFile);
  struct Line {
    const char* label;
    std::size_t offset;
    std::string bytes;
  };
  const Line lines[] = {
      {"top edge", 0, kTopEdge},
      {"title", 86, kTitleLine},
      {"box top", 177, kBoxTop},
      {"row 1", 269, rowLine("Ann was promoted to a egular")},
      {"row 2", 369, rowLine(longName + " /  rank wit")},
      {"box bottom", 469, kBoxBottom},
      {"blank panel", 552, kBlankPanel},
      {"bottom edge", 635, kBottomEdge},
  };
  EXPECT_EQ(bulletin.size(), 713u);
  for (const Line& line : lines) {
    EXPECT_EQ(bulletin.substr(line.offset, line.bytes.size()), line.bytes) << line.label;
  }
  // The offsets in the table are running sums of these sizes, such as 86 + 91 = 177, so a constant
  // changed by a byte shows up here as well.
  EXPECT_EQ(kTopEdge.size(), 86u);
  EXPECT_EQ(kTitleLine.size(), 91u);
  EXPECT_EQ(kBoxTop.size(), 92u);
  EXPECT_EQ(rowLine("").size(), 100u);
  EXPECT_EQ(kBoxBottom.size(), 83u);
  EXPECT_EQ(kBlankPanel.size(), 83u);
  EXPECT_EQ(kBottomEdge.size(), 78u);
}

TEST_F(BulletinTest, ShowsTheFifteenHighestFlaggedRecordsInAscendingRows) {
  std::vector<UserRow> rows;
  // Twenty flagged records, five more than the bulletin has rows for. They are at rank 1, which
  // the bulletin lists although the promotion log leaves it out.
  for (int n = 2; n <= 21; ++n) rows.push_back(user("User" + std::to_string(n), 1));
  rows.push_back(user("Unflagged", 1, 0));  // record 22
  run(tableOf(rows));

  const std::string bulletin = dir_.readFile(kBulletinFile);
  ASSERT_EQ(bulletin.size(), 2013u);
  // The fifteen highest flagged records are 7 to 21, so row 1 is User7 and row 15 is User21.
  for (int row = 1; row <= 15; ++row) {
    const std::size_t offset = 269 + 100 * static_cast<std::size_t>(row - 1);
    EXPECT_EQ(bulletin.substr(offset, 100),
              rowLine("User" + std::to_string(row + 6) + " was promoted to a ovice"))
        << "row " << row;
  }
  // The last row's text: 269 + 14 x 100 + 29 = 1698.
  EXPECT_EQ(bulletin.substr(1698, 9), "User21 wa");
  EXPECT_EQ(bulletin.substr(298, 8), "User7 wa");
  EXPECT_EQ(bulletin.find("User6 "), std::string::npos);
  EXPECT_EQ(bulletin.substr(269 + 1500), kBoxBottom + kBlankPanel + kBottomEdge);
}

TEST(BulletinTextTest, ComposesTheTextFromTheNameAndTheShortRankName) {
  struct Case {
    const char* label;
    std::string name;
    std::int16_t rank;
    std::string text;
  };
  // The phrase " was promoted to a " takes 19 characters, so 20 + 19 + 9 = 48 keeps it and one
  // more letter brings in the 3-character slash. With the longer name the slash form is full at 37
  // + 3 + 9 = 49.
  const std::string name20(20, 'n');
  const std::string name37(37, 'm');
  RankTable ranks;
  ranks.entries.push_back({"X", 1, 0});
  ranks.entries.push_back({"R" + std::string(9, 'r'), 2, 0});   // 48 with the phrase
  ranks.entries.push_back({"R" + std::string(10, 'r'), 3, 0});  // 49 with the phrase
  ranks.entries.push_back({"R" + std::string(20, 'r'), 4, 0});
  ranks.entries.push_back({"R" + std::string(9, 'r'), 5, 0});
  // The literal with control bytes is split after \x7f because a following b would be read as
  // another hex digit. Its explicit length of 6 keeps the zero byte in the name.
  const Case cases[] = {
      {"48 characters keep the phrase", name20, 2,
       name20 + " was promoted to a " + std::string(9, 'r')},
      {"49 characters switch to the slash", name20, 3, name20 + " / " + std::string(10, 'r')},
      {"one-character rank name", "Ann", 1, "Ann was promoted to a "},
      {"no rank", "Ann", 0, "Ann was promoted to a "},
      {"slash form of exactly 49", name37, 5, name37 + " / " + std::string(9, 'r')},
      {"slash form cut to 49", name37, 4, name37 + " / " + std::string(9, 'r')},
      {"control bytes shown as ?",
       std::string("A\x01\x1f\x7f"
                   "b\x00",
                   6),
       1, "A???b? was promoted to a "},
      {"empty name", "", 1, " was promoted to a "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bulletinText(user(c.name, c.rank), ranks), c.text) << c.label;
  }
}

TEST_F(BulletinTest, ReplacesALongerOldBulletin) {
  // The new bulletin is 613 bytes, so comparing the whole file fails if any of the old 5000 bytes
  // remain behind it.
  dir_.writeFile(kBulletinFile, std::string(5000, 'z'));
  run(tableOf({user("Ann", 0)}));

  const std::string bulletin = dir_.readFile(kBulletinFile);
  EXPECT_EQ(bulletin, kTopEdge + kTitleLine + kBoxTop + rowLine("Ann was promoted to a ") +
                          kBoxBottom + kBlankPanel + kBottomEdge);
}

TEST_F(BulletinTest, ControlBytesInANameReachTheFileAsQuestionMarks) {
  // Just the escape byte is replaced. The "[2J" after it stays as plain text, so the name keeps
  // its length and the border its column.
  run(tableOf({user("Bad\x1b[2JBoy", 2)}));

  EXPECT_EQ(dir_.readFile(kBulletinFile).substr(269, 100),
            rowLine("Bad?[2JBoy was promoted to a egular"));
}

TEST_F(BulletinTest, MissingMiscDirectoryStopsWithPathNotFound) {
  // ELSEWHERE itself exists, so it is the missing misc directory below it that stops the run, and
  // the run must not create it.
  settings_.systemDir = "ELSEWHERE";
  dir_.makeDir("ELSEWHERE");
  EXPECT_EQ(testing::errorOf([&] { run(tableOf({user("Ann", 2)})); }), RunError::PathNotFound);
  EXPECT_FALSE(dir_.exists("ELSEWHERE/misc"));
}

}  // namespace
}  // namespace tierling

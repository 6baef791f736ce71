/*
 * Appends promotion blocks to a log in a scratch directory and compares the whole file afterwards,
 * old bytes included. A block without users is 64 bytes, and the expected logs are built from it,
 * with the user lines following where there are any. The fixture's run() takes one fixed clock
 * reading unless a test passes another, which keeps the header predictable. The date and time
 * texts are also checked directly, and the failure tests look at what is left on disk as well as
 * at the error.
 */
#include "notices/promotion_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "base/user_table.h"
#include "config/configuration.h"
#include "platform/clock.h"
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

using testing::Call;
using testing::Fault;

// Year, month, day, hour, minute, second, hundredths. The 62 hundredths round second 9 up, which
// is why the header below ends in 21:05:10.
constexpr ClockReading kEvening{1994, 3, 7, 21, 5, 9, 62};
const char kHeaderAtEvening[] = "   ---- Tierling v3.0 Log File for: 03-07-1994 at 21:05:10\r\n";
const char kLogFile[] = "BBS/LOGS/RANKLOG.TXT";

// An empty line, the 60-byte header line and another empty line: 2 + 60 + 2 = 64 bytes.
std::string bareBlock(const std::string& header = kHeaderAtEvening) {
  return "\r\n" + header + "\r\n";
}

// A board with BBS\LOGS in a scratch directory, reached through the real file
// system over syscalls that a test can make fail.
class PromotionLogTest : public testing::StageTest {
 protected:
  PromotionLogTest() {
    dir_.makeDir("BBS/LOGS");
    settings_.systemDir = "BBS";
    // The log writes a rank's whole name, while the bulletin drops its first character.
    ranks_.entries.push_back({"Novice", 10, 0});
    ranks_.entries.push_back({"Regular", 20, 100});
    ranks_.entries.push_back({"Elite", 50, 500});
  }

  void run(const UserTable& users, const ClockReading& now = kEvening) {
    appendPromotionLog(settings_, ranks_, users, now, *files_, display_);
  }

  // Gives the error that stopped the run, so a test can go on to check the files.
  std::optional<RunError> failureOf(const UserTable& users) {
    return testing::errorOf([&] { run(users); });
  }

  RunSettings settings_;
  RankTable ranks_;
};

TEST_F(PromotionLogTest, CreatesTheLogWithTheBareBlockWhenNobodyIsFlagged) {
  // Nobody is flagged, yet the block is still written: the log records the run itself, not just
  // its promotions.
  run(tableOf({user("Ann", 3, 0), user("Bob", 2, 0)}));

  const std::string log = dir_.readFile(kLogFile);
  EXPECT_EQ(log, bareBlock());
  EXPECT_EQ(log.size(), 64u);
  EXPECT_EQ(log.substr(0, 2), "\r\n");
  EXPECT_EQ(display_.events, std::vector<std::string>{"status Log"});
}

TEST_F(PromotionLogTest, ListsFlaggedUsersInRecordOrderExceptThoseAtRankOne) {
  dir_.writeFile(kLogFile, "earlier run\r\n");
  const std::string longName(37, 'N');
  ranks_.entries.push_back({std::string(60, 'R'), 60, 1000});
  // Rank 1 is left out, but rank 0 is not: Nobody gets a line that ends in an empty rank name.
  run(tableOf({
      user("Zed", 3),       // 2
      user("Nova", 1),      // 3: rank 1, not logged
      user("Quiet", 2, 0),  // 4: not flagged
      user("Nobody", 0),    // 5: no rank
      user("Amy", 2),       // 6
      user(longName, 4),    // 7
  }));

  const std::string longLine = longName + " was promoted to a " + std::string(60, 'R');
  // 37 + 19 + 60 characters: unlike a bulletin row, a log line is not cut to a width.
  EXPECT_EQ(longLine.size(), 116u);
  EXPECT_EQ(dir_.readFile(kLogFile), "earlier run\r\n" + bareBlock() +
                                         "Zed was promoted to a Elite\r\n"
                                         "Nobody was promoted to a \r\n"
                                         "Amy was promoted to a Regular\r\n" +
                                         longLine + "\r\n");
}

TEST_F(PromotionLogTest, ShowsControlBytesOfANameAsQuestionMarks) {
  // The literal is split so that the b is not taken as a hex digit of \x7f, and the length of 8
  // carries the zero byte into the name.
  run(tableOf({user(std::string("B\x07o\x1b\x7f"
                                "b\x00!",
                                8),
                    2)}));

  EXPECT_EQ(dir_.readFile(kLogFile), bareBlock() + "B?o??b?! was promoted to a Regular\r\n");
}

// The block starts on the first byte 26 among the last 128 bytes, else at the
// end; old bytes past a shorter block stay.
TEST_F(PromotionLogTest, StartsOnAnEndOfFileMarkInTheLast128Bytes) {
  const char kMark = 26;
  struct Case {
    const char* label;
    std::string old;
    std::size_t start;
  };
  // With 300 a's, a mark and 100 b's the file has 401 bytes, so the search begins at 273 and finds
  // the mark at 300. The block covers 300 to 363 and the last 37 b's stay. With 128 b's after the
  // mark at 10, the search begins at 11 and misses it, so the block goes to the end at 139.
  const Case cases[] = {
      {"mark is the last byte", "old\r\n" + std::string(1, kMark), 5},
      {"mark alone", std::string(1, kMark), 0},
      {"old bytes stay behind the block", std::string(300, 'a') + kMark + std::string(100, 'b'),
       300},
      {"first of two marks", std::string(50, 'a') + kMark + "xy" + kMark + "z", 50},
      {"mark exactly 128 bytes from the end", std::string(10, 'a') + kMark + std::string(127, 'b'),
       10},
      {"mark 129 bytes from the end", std::string(10, 'a') + kMark + std::string(128, 'b'), 139},
      {"no mark", std::string(500, 'c'), 500},
  };
  for (const Case& c : cases) {
    dir_.writeFile(kLogFile, c.old);
    run(tableOf({}));
    std::string expected = c.old;
    // The file grows just when the block reaches past its old end: a lone mark becomes 64 bytes,
    // while the 401-byte log keeps its length.
    expected.resize(std::max(expected.size(), c.start + 64));
    expected.replace(c.start, 64, bareBlock());
    EXPECT_EQ(dir_.readFile(kLogFile), expected) << c.label;
  }
}

TEST(PromotionLogClockTest, FormatsTheDateAndTheRoundedTimeOfOneReading) {
  struct Case {
    ClockReading now;
    const char* date;
    const char* time;
  };
  // A half second or more rounds up and carries, so 09:59:59 and 50 hundredths give 10:00:00,
  // while 49 change nothing. At 23:59:59 the rounded value would be 86400 seconds and is held at
  // 86399, so the time stays on the printed date.
  const Case cases[] = {
      {{1994, 3, 7, 21, 5, 9, 62}, "03-07-1994", "21:05:10"},
      {{2024, 11, 30, 9, 59, 59, 50}, "11-30-2024", "10:00:00"},
      {{2024, 11, 30, 9, 59, 59, 49}, "11-30-2024", "09:59:59"},
      {{2024, 1, 2, 0, 0, 0, 0}, "01-02-2024", "00:00:00"},
      {{2024, 1, 2, 12, 34, 59, 99}, "01-02-2024", "12:35:00"},
      {{1999, 12, 31, 23, 59, 58, 50}, "12-31-1999", "23:59:59"},
      {{1999, 12, 31, 23, 59, 59, 50}, "12-31-1999", "23:59:59"},  // no hour 24, no next day
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatDateText(c.now), c.date) << c.time;
    EXPECT_EQ(formatTimeText(c.now), c.time) << c.date << " " << c.time;
  }
}

TEST_F(PromotionLogTest, TakesTheHeaderFromTheOneReadingPassedIn) {
  // The reading sits at the end of a day, so a header whose date and time came from different
  // moments would show.
  run(tableOf({}), {1999, 12, 31, 23, 59, 59, 50});

  EXPECT_EQ(dir_.readFile(kLogFile),
            bareBlock("   ---- Tierling v3.0 Log File for: 12-31-1999 at 23:59:59\r\n"));
}

TEST_F(PromotionLogTest, MissingDirectoryStopsWithPathNotFoundAndIsNotCreated) {
  settings_.systemDir = "NOBBS";
  EXPECT_EQ(failureOf(tableOf({})), RunError::PathNotFound);
  EXPECT_FALSE(dir_.exists("NOBBS"));

  settings_.systemDir = "BBS";
  // This removal works on an empty directory, which LOGS still is because the first run stopped
  // without writing there. Now the system directory exists and just its LOGS is missing.
  std::filesystem::remove(dir_.at("BBS/LOGS"));
  EXPECT_EQ(failureOf(tableOf({})), RunError::PathNotFound);
  EXPECT_FALSE(dir_.exists("BBS/LOGS"));
}

TEST_F(PromotionLogTest, FullDiskStopsWithDiskFullAndKeepsTheOldLog) {
  dir_.writeFile(kLogFile, "earlier run\r\n");
  // The fault is tied to the log's name, so it strikes the write of the block after the open has
  // succeeded.
  syscalls_.inject({.call = Call::Pwrite, .error = ENOSPC, .pathEndsWith = "RANKLOG.TXT"});

  EXPECT_EQ(failureOf(tableOf({user("Amy", 2)})), RunError::DiskFull);
  // Shows that the error came from the injected fault; how often the write is tried is left open.
  EXPECT_GE(syscalls_.faultsHit(), 1);
  EXPECT_EQ(dir_.readFile(kLogFile), "earlier run\r\n");
}

}  // namespace
}  // namespace tierling

/*
 * Checks how the bytes of tierling.cfg become lines, and how those lines become settings and ranks
 * or stop the run. The first tests hand bytes straight to readConfigurationLines. The fixture
 * tests write a file into a scratch directory and run the whole stage on it, so that the open and
 * read calls can be counted too. The line count fixes the number of ranks and with it the meaning
 * of each line, so the cases are built around exact line counts. Failures are compared as text
 * made from the error and its operation; the last two tests also look at the detail that goes with
 * them.
 */
#include "config/configuration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "testing/fault_syscalls.h"
#include "testing/recording_display.h"
#include "testing/scratch_dir.h"
#include "testing/stage_helpers.h"
#include "testing/stage_test.h"

namespace tierling {
namespace {

using testing::failureOf;
using testing::fatal;

using Lines = std::vector<std::string>;

// The last line gets its line end too, so the result holds exactly lines.size() lines, even when
// the last one is empty. With "\n" as the line end the reader sees a single line instead.
std::string joined(const Lines& lines, const std::string& lineEnd = "\r\n") {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + lineEnd;
  return bytes;
}

// Lines "1" to "count": each line holds its own number, so a value shows
// which line it came from.
Lines numberedLines(int count) {
  Lines lines;
  for (int k = 1; k <= count; ++k) lines.push_back(std::to_string(k));
  return lines;
}

// The LF cases turn on what comes directly before the LF in the file. In "a\r\0\nb" a zero byte
// parts the CR from the LF, so the LF is kept and starts the second line, although the zero byte
// itself is dropped. Byte 26 right after a line end adds no empty line.
TEST(ConfigurationLinesTest, SplitsAsBothPassesRead) {
  const std::string zero(1, '\0');
  const struct {
    const char* what;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"CR alone", "a\rb\r", {"a", "b"}},
      {"mixed", "a\rb\r\nc", {"a", "b", "c"}},
      {"last line without end", "a\r\nb", {"a", "b"}},
      {"empty file", "", {}},
      {"empty lines count", "\r\n\r\r\n", {"", "", ""}},
      {"CR CR", "a\r\r", {"a", ""}},
      {"lone LF kept", "a\nb\nc\n", {"a\nb\nc\n"}},
      {"CR after a kept LF kept", "a\n\rb\r", {"a\n\rb"}},
      {"LF after that CR kept too", "a\n\r\nb", {"a\n\r\nb"}},
      {"second LF after CR LF kept", "a\r\n\nb", {"a", "\nb"}},
      {"zero bytes dropped", "N" + zero + "ov" + zero + "\r\n" + zero, {"Nov", ""}},
      {"zero between CR and LF", "a\r" + zero + "\nb", {"a", "\nb"}},
      {"byte 26 ends the file", "a\r\nb\x1a\r\nc\r\n", {"a", "b"}},
      {"byte 26 after a line end",
       "a\r\n\x1a"
       "b\r\n",
       {"a"}},
      {"byte 26 first",
       "\x1a"
       "a\r\n",
       {}},
      {"nothing trimmed", " \ta \t\r\n", {" \ta \t"}},
  };
  for (const auto& c : cases) EXPECT_EQ(readConfigurationLines(c.bytes), c.lines) << c.what;
}

TEST(ConfigurationLinesTest, StopsAfterTheLinesAsked) {
  // Two of the three lines are asked for, so "c" must not appear even though it is complete.
  EXPECT_EQ(readConfigurationLines("a\r\nb\r\nc\r\n", 2), (Lines{"a", "b"}));
  // A line past those asked for is never read, so its length does not matter.
  EXPECT_EQ(readConfigurationLines("a\r\n" + std::string(40000, 'x'), 1), Lines{"a"});
}

TEST(ConfigurationLinesTest, LineLimitIs32767Characters) {
  const std::string longest(kMaxConfigurationLineLength, 'x');
  // Exactly 32767 characters still pass, and the line end does not count towards them.
  EXPECT_EQ(readConfigurationLines(longest + "\r\nb"), (Lines{longest, "b"}));
  // The line has 32768 bytes in the file, but the zero byte is dropped and so does not count
  // towards the limit.
  EXPECT_EQ(readConfigurationLines(longest + std::string(1, '\0')), Lines{longest});
  EXPECT_EQ(failureOf([&] { readConfigurationLines(longest + "x\r\n"); }),
            fatal(RunError::IllegalFunctionCall, Operation::ReadConfigurationLine));
}

// tierling.cfg in a scratch directory, read through the real file system.
class ConfigurationTest : public testing::StageTest {
 protected:
  // Runs both passes on a file holding just these bytes. A test may call it repeatedly: the file
  // is written anew, while the display's events and the call counts go on growing unless the test
  // clears them.
  Configuration read(const std::string& bytes) {
    dir_.writeFile("tierling.cfg", bytes);
    return readConfiguration(*files_, display_);
  }
  // The failure as text, in the form that fatal() builds; a read that succeeds gives "none".
  std::string failureReading(const std::string& bytes) {
    return failureOf([&] { read(bytes); });
  }
};

// The line count alone decides the number of ranks.
TEST_F(ConfigurationTest, LineCountDecidesTheLayout) {
  const struct {
    int lines;
    std::int32_t rankCount;
    const char* recordOneTitle;
  } cases[] = {
      {4, 0, "3"},  {5, 0, "3"},   {6, 1, "6"},   {8, 1, "6"},
      {11, 2, "9"}, {12, 3, "12"}, {14, 3, "12"}, {15, 4, "15"},
  };
  for (const auto& c : cases) {
    const Configuration config = read(joined(numberedLines(c.lines)));
    const RankTable& ranks = config.ranks;
    ASSERT_EQ(ranks.rankCount(), c.rankCount) << c.lines << " lines";
    EXPECT_EQ(config.settings.dataDir, "1");
    EXPECT_EQ(config.settings.systemDir, "2");
    EXPECT_EQ(config.settings.recordOneTitle, c.recordOneTitle) << c.lines << " lines";
    // Entry 0 is a blank rank that rankCount() leaves out; the ranks from the file start at 1.
    EXPECT_EQ(ranks[0].name, "");
    EXPECT_EQ(ranks[0].securityLevel, 0);
    EXPECT_EQ(ranks[0].minScore, 0);
    // As each line holds its own number, rank 2 must read "6", 7 and 8. A rank read from a wrong
    // line shows at once which line it was.
    for (std::int32_t k = 1; k <= ranks.rankCount(); ++k) {
      EXPECT_EQ(ranks[k].name, std::to_string(3 * k)) << c.lines << " lines, rank " << k;
      EXPECT_EQ(ranks[k].securityLevel, 3 * k + 1) << c.lines << " lines, rank " << k;
      EXPECT_EQ(ranks[k].minScore, 3 * k + 2) << c.lines << " lines, rank " << k;
    }
  }
}

TEST_F(ConfigurationTest, ShowsItsStatusLineAndReadsTheFileOncePerPass) {
  read(joined({"C:\\BBS\\DATA", "C:\\BBS", "Novice", "10", "0", "Sysop"}));
  EXPECT_EQ(display_.events, Lines{"status Configuration"});
  // The current directory, held from the first lookup on, then the file once per pass.
  EXPECT_EQ(syscalls_.calls(testing::Call::Open), 1 + 2);
  // An upper bound rather than an exact count: two passes with at most two reads each.
  EXPECT_LE(syscalls_.calls(testing::Call::Pread), 4);
}

// Four lines are the least that pass. The twelve lines ended by LF alone count as one, and the
// nine lines behind byte 26 do not count, so both files fall short as well.
TEST_F(ConfigurationTest, TooFewLinesStopTheFirstPass) {
  const std::string past = fatal(RunError::InputPastEndOfFile, Operation::CountConfigurationLines);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"one line", "C:\\BBS\\DATA"},
      {"three lines", joined(numberedLines(3))},
      {"three lines, no last line end", "1\r\n2\r\n3"},
      {"line feeds only", joined(numberedLines(12), "\n")},
      {"three lines, then byte 26", joined(numberedLines(3)) + "\x1a" + joined(numberedLines(9))},
  };
  for (const auto& c : cases) EXPECT_EQ(failureReading(c.bytes), past) << c.what;
  // The status line is shown before the file is read, so it stands even when the first pass fails.
  EXPECT_EQ(display_.events.back(), "status Configuration");
}

TEST_F(ConfigurationTest, MissingFileIsNotFound) {
  EXPECT_EQ(failureOf([&] { readConfiguration(*files_, display_); }),
            fatal(RunError::FileNotFound, Operation::OpenLines));
  // The status line comes before the attempt to open the file.
  EXPECT_EQ(display_.events, Lines{"status Configuration"});
  // Looking for the file must not create it; an open that creates would leave an empty one behind.
  EXPECT_FALSE(dir_.exists("tierling.cfg"));
}

TEST_F(ConfigurationTest, LinesAfterByte26DoNotExist) {
  // Twelve lines give 3 ranks and the title "12". Were the three lines behind byte 26 counted, 15
  // lines would give 4 ranks and the title "15".
  const Configuration config =
      read(joined(numberedLines(12)) + "\x1a" + joined({"13", "14", "15"}));
  EXPECT_EQ(config.ranks.rankCount(), 3);
  EXPECT_EQ(config.settings.recordOneTitle, "12");
}

TEST_F(ConfigurationTest, CarriageReturnsAloneEndLinesToo) {
  // Six lines, the fewest that make one rank: 2 / 3 rounds up to 1.
  const Configuration config = read(joined({"D", "S", "Novice", "10", "0", "Sysop"}, "\r"));
  EXPECT_EQ(config.ranks.rankCount(), 1);
  EXPECT_EQ(config.ranks[1].name, "Novice");
  EXPECT_EQ(config.settings.recordOneTitle, "Sysop");
}

TEST_F(ConfigurationTest, BlankLineShiftsEveryLaterMeaning) {
  const Configuration config =
      read(joined({"C:\\BBS\\DATA", "C:\\BBS", "Novice", "10", "0", "", "Regular", "20", "100",
                   "Elite", "50", "500", "Sysop"}));
  const RankTable& ranks = config.ranks;
  ASSERT_EQ(ranks.rankCount(), 3);
  EXPECT_EQ(ranks[1].name, "Novice");
  EXPECT_EQ(ranks[2].name, "");
  EXPECT_EQ(ranks[2].securityLevel, 0);  // "Regular"
  EXPECT_EQ(ranks[2].minScore, 20);
  EXPECT_EQ(ranks[3].name, "100");
  EXPECT_EQ(ranks[3].securityLevel, 0);  // "Elite"
  EXPECT_EQ(ranks[3].minScore, 50);
  EXPECT_EQ(config.settings.recordOneTitle, "500");
}

// Blanks, tabs and a trailing backslash stay; only the zero byte inside "Elite" goes. The nine
// lines give 5 / 3 = 1.67, so 2 ranks, and the empty ninth line counts because it has its own line
// end. It becomes an empty title.
TEST_F(ConfigurationTest, TextsAreKeptExactlyAsRead) {
  const std::string zero(1, '\0');
  const Configuration config = read(joined(
      {"C:\\BBS\\", " C:\\SYS\t", "Novice  ", "10", "0", "Eli" + zero + "te", "50", "500", ""}));
  EXPECT_EQ(config.settings.dataDir, "C:\\BBS\\");
  EXPECT_EQ(config.settings.systemDir, " C:\\SYS\t");
  EXPECT_EQ(config.ranks[1].name, "Novice  ");
  EXPECT_EQ(config.ranks[2].name, "Elite");
  EXPECT_EQ(config.settings.recordOneTitle, "");
}

// Level and minimum lines: the number at the line's start, rounded halves to even.
TEST_F(ConfigurationTest, NumberLines) {
  // Halves go to the even neighbour: 20.5 and 2.5 go down, 21.5 and 3.5 go up. Text after the
  // number is ignored, and a line with no number at its start is 0. 32767.4 is accepted because
  // the range is checked after rounding.
  const struct {
    const char* line;
    std::int16_t value;
  } cases[] = {
      {"  20 ", 20},       {"20.5", 20},  {"21.5", 22},     {"2.5", 2},
      {"3.5", 4},          {"-3", -3},    {"", 0},          {"Regular", 0},
      {"250 points", 250}, {"&HFF", 255}, {"32767", 32767}, {"-32768", -32768},
      {"32767.4", 32767},
  };
  for (const auto& c : cases) {
    const Configuration config = read(joined({"D", "S", "Rank", c.line, c.line, "Sysop"}));
    EXPECT_EQ(config.ranks[1].securityLevel, c.value) << '"' << c.line << '"';
    EXPECT_EQ(config.ranks[1].minScore, c.value) << '"' << c.line << '"';
  }
}

TEST_F(ConfigurationTest, NumberLinesOutOfRangeStopTheRun) {
  // The operation tells how far a number got. -32768.6 parses, but rounds to -32769, one below the
  // range. 1E400 and "1.5%" already fail in parsing, before any rounding.
  const struct {
    const char* level;
    const char* minimum;
    std::string failure;
  } cases[] = {
      {"40000", "0", fatal(RunError::Overflow, Operation::RoundToInt16)},
      {"0", "-32768.6", fatal(RunError::Overflow, Operation::RoundToInt16)},
      {"1E400", "0", fatal(RunError::Overflow, Operation::ParseNumber)},
      {"0", "1.5%", fatal(RunError::TypeMismatch, Operation::ParseNumber)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureReading(joined({"D", "S", "Rank", c.level, c.minimum, "Sysop"})), c.failure)
        << c.level << " / " << c.minimum;
  }
}

TEST_F(ConfigurationTest, OverlongLineStopsTheRun) {
  const std::string longLine(kMaxConfigurationLineLength + 1, 'x');
  EXPECT_EQ(failureReading(joined({"D", "S", "Novice", "10", "0", longLine})),
            fatal(RunError::IllegalFunctionCall, Operation::ReadConfigurationLine));
  // Behind byte 26 it is never read.
  EXPECT_EQ(read(joined({"D", "S", "Sysop", ""}) + "\x1a" + longLine).ranks.rankCount(), 0);
}

// A title field holds 37 characters: a longer rank name or record 1 title is
// refused once the file has been read.
TEST_F(ConfigurationTest, TitlesLongerThanTheFieldStopTheRun) {
  const std::string fits(37, 'T');
  const std::string tooLong(38, 'T');
  const std::string refused = fatal(RunError::IllegalFunctionCall, Operation::CheckTitleLength);
  // Each length is tried in the rank name and in the title on its own, so that a check on one of
  // them cannot hide a missing check on the other.
  const struct {
    std::string rankName;
    std::string recordOneTitle;
    std::string failure;
  } cases[] = {
      {fits, fits, "none"},
      {tooLong, fits, refused},
      {fits, tooLong, refused},
  };
  for (const auto& c : cases) {
    const std::string bytes = joined({"D", "S", c.rankName, "10", "0", c.recordOneTitle});
    EXPECT_EQ(failureReading(bytes), c.failure)
        << c.rankName.size() << "/" << c.recordOneTitle.size();
  }
  // The current directory once, then both passes each time.
  EXPECT_EQ(syscalls_.calls(testing::Call::Open), 1 + 6);
}

// A configuration larger than the cap is refused from the open file's
// length, before a byte of it is read; one of exactly the cap is read. The
// zero bytes that lengthen it come after byte 26, which ends the lines.
TEST_F(ConfigurationTest, LargerThanTheCapIsOutOfStringSpaceBeforeAnyRead) {
  const std::string lines = joined({"D", "S", "Novice", "10", "0", "Sysop"}) + "\x1a";
  // The lengths only grow, so each resize keeps the lines at the start of the file and adds zero
  // bytes behind them. std::int64_t{3} << 29 is 1610612736 bytes.
  const struct {
    const char* what;
    std::int64_t length;
    bool read;
  } cases[] = {
      {"exactly the cap", kLargestConfiguration, true},
      {"one byte more", kLargestConfiguration + 1, false},
      {"1.5 GiB", std::int64_t{3} << 29, false},
  };
  dir_.writeFile("tierling.cfg", lines);
  for (const auto& c : cases) {  // the same file, longer each time
    SCOPED_TRACE(c.what);
    std::filesystem::resize_file(dir_.at("tierling.cfg"), static_cast<std::uintmax_t>(c.length));
    // Clears the counts of the earlier cases; without this the file read at exactly the cap would
    // spoil the check for zero reads below.
    syscalls_.clear();
    const std::optional<FatalError> failure =
        testing::caughtFailure([&] { readConfiguration(*files_, display_); });
    if (c.read) {
      EXPECT_FALSE(failure.has_value());
      continue;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(fatal(failure->error(), failure->operation()),
              fatal(RunError::OutOfStringSpace, Operation::FileLength));
    // What lies between the name and the closing bracket depends on the scratch directory, so only
    // the two ends are compared.
    EXPECT_TRUE(failure->detail().about.starts_with("tierling.cfg (")) << failure->detail().about;
    EXPECT_TRUE(failure->detail().about.ends_with("tierling.cfg)")) << failure->detail().about;
    EXPECT_EQ(failure->detail().reason, "it is " + std::to_string(c.length) +
                                            " bytes; a configuration holds at most 1048576");
    EXPECT_EQ(syscalls_.calls(testing::Call::Pread), 0);
  }
}

// A failure names the line it met, and what the line holds, for the line on
// standard error.
TEST_F(ConfigurationTest, FailuresNameTheLineAndWhatItHolds) {
  const std::string longName(40, 'N');
  const struct {
    std::string bytes;
    FailureDetail detail;
  } cases[] = {
      {joined({"D", "S", "Rank", "40000", "0", "Sysop"}), {"TIERLING.CFG line 4", "40000"}},
      {joined({"D", "S", "Rank", "10", "1.5%", "Sysop"}), {"TIERLING.CFG line 5", "1.5%"}},
      {joined({"D", "S", "Rank", "10", "0", "Rank", "1E400", "0", "Sysop"}),
       {"TIERLING.CFG line 7", "1E400"}},
      {joined({"D", "S", "Rank", std::string(70, '9'), "0", "Sysop"}),
       {"TIERLING.CFG line 4", std::string(60, '9') + "..."}},
      {joined({"D", "S", "Rank", "40000\x82\x07", "0", "Sysop"}),  // in UTF-8, control as ?
       {"TIERLING.CFG line 4", "40000\u00e9?"}},
      {joined({"D", "S", "C"}), {"TIERLING.CFG", "3 lines, and a configuration needs at least 4"}},
      {joined({"D", "S", longName, "10", "0", "Sysop"}),
       {"TIERLING.CFG line 3",
        "\"" + longName + "\" has 40 characters, and a title holds at most 37"}},
      {joined({"D", "S", "Novice", "10", "0", std::string(kMaxConfigurationLineLength + 1, 'x')}),
       {"TIERLING.CFG line 6", "longer than 32767 characters"}},
  };
  for (const auto& c : cases) {
    FailureDetail detail;
    // Catches the exception here because failureOf gives only the error and the operation. If
    // nothing is thrown, ADD_FAILURE records it and the loop goes on to the other cases.
    try {
      read(c.bytes);
      ADD_FAILURE() << "no failure";
    } catch (const FatalError& failure) {
      detail = failure.detail();
    }
    EXPECT_EQ(detail.about, c.detail.about);
    EXPECT_EQ(detail.reason, c.detail.reason);
  }
}

}  // namespace
}  // namespace tierling

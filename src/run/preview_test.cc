// tierling-preview on real directories: what it prints, that it changes no
// file, and that it agrees with a run made afterwards.

#include "run/preview.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "config/configuration.h"
#include "journal/journal.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "testing/child_process.h"
#include "testing/fault_syscalls.h"
#include "testing/in_process_run.h"
#include "testing/memory_file_system.h"
#include "testing/record_layout.h"
#include "testing/scratch_dir.h"
#include "testing/target_program.h"
#include "testing/tree_snapshot.h"

namespace tierling {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::Fault;
using testing::ScratchDir;
using testing::snapshotTree;
using testing::TreeSnapshot;
using testing::untouched;
using testing::UsersDat;

// Turns a byte offset in USERS.DAT into a record number: record n starts at n * kRecord, counted
// from 0.
constexpr std::size_t kRecord = UsersDat::kRecord;
const char kUserFile[] = "BBS/DATA/USERS.DAT";

// What one call of preview() or run() gave, in one shape so that a test can compare the two. The
// status starts at -1, which no test here expects, so a status that was never set fails the
// comparison.
struct Outcome {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error for the preview
};

// The preview over the real file system, whose syscalls fail every open for
// writing and every write or cut: any change that got through would show.
Outcome preview(std::vector<std::string_view> arguments = {}) {
  // The faults are chosen by access mode, so opens for reading go through and the preview can do
  // its work, while an open for writing, alone or with reading, would fail.
  testing::FaultySyscalls syscalls;
  for (const int access : {O_WRONLY, O_RDWR}) {
    syscalls.inject(Fault{.call = Call::Open, .accessMode = access});
  }
  syscalls.inject(Fault{.call = Call::Pwrite});
  syscalls.inject(Fault{.call = Call::Ftruncate});
  std::unique_ptr<FileSystem> files = newPosixFileSystem(syscalls);
  PreviewOutput out;
  Outcome outcome;
  outcome.status = previewTierling(arguments, *files, out);
  outcome.output = out.output;
  outcome.errors = out.errors;
  // The file system holds the directories it looked paths up in until it goes.
  files.reset();
  // No fault may even have been hit: a preview that tried to write and swallowed the error would
  // otherwise pass.
  EXPECT_EQ(syscalls.faultsHit(), 0);
  EXPECT_EQ(syscalls.calls(Call::Pwrite) + syscalls.calls(Call::Ftruncate), 0);
  // Counted after the reset above, since the file system keeps directories open as long as it
  // lives; a descriptor left now is a leak.
  EXPECT_EQ(syscalls.openFiles(), 0);
  return outcome;
}

// Lets a real run loose on the current directory, so a test calls it last, after what it wants to
// know about the untouched board. Errors stay empty, because a run's report is looked for in its
// standard output.
Outcome run() {
  const testing::InProcessRun ran = testing::runOnPosix();
  return {ran.status, ran.output, ""};
}

// The line ends are dropped, and a final "\n" makes no extra empty line. Blank lines in between
// are kept as empty strings, which flaggedIn needs to find the end of the table.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines, so leading blanks and column padding count, and a longer line that merely
// contains the text does not match.
bool hasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = linesOf(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The record numbers of the users' table whose flag column is not "-": the
// first of each user's two lines starts with the record number.
std::set<int> flaggedIn(const std::string& output) {
  std::set<int> flagged;
  bool inTable = false;
  for (const std::string& line : linesOf(output)) {
    if (line.starts_with(" Rec Name")) {
      inTable = true;
    } else if (inTable && line.empty()) {
      // The first empty line after the heading ends the table, so digits in the summary below it
      // are not taken for record numbers.
      break;
    } else if (inTable && line.size() > 4 && std::isdigit(static_cast<unsigned char>(line[3])) &&
               !line.ends_with(" -")) {
      // The record number is right-aligned in the first four columns, so its last digit is at
      // index 3 for "   2" and "  18" alike. stoi skips the blanks before it and stops at the
      // blank before the name.
      flagged.insert(std::stoi(line));
    }
  }
  return flagged;
}

// Gives the numbers of the records in which at least one byte differs. Both texts must be of the
// same size, since `after` is read at every offset of `before`; the caller asserts that first.
std::set<int> changedRecords(const std::string& before, const std::string& after) {
  std::set<int> changed;
  for (std::size_t offset = 0; offset < before.size(); ++offset) {
    if (before[offset] != after[offset]) changed.insert(static_cast<int>(offset / kRecord));
  }
  return changed;
}

// Gives each test its own copy of the sample board, so a test may edit it or run on it freely.
// preview() and run() are passed no path, so they depend on the scratch directory being the
// current one while dir_ lives.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(std::string(TIERLING_SOURCE_DIR) + "/examples/board", dir_.path(),
             fs::copy_options::recursive);
  }

  ScratchDir dir_;
};

TEST_F(PreviewTest, ShowsTheSampleBoardAsARunWouldRankIt) {
  // The expected lines hold one another up: records 2 to 35 are 34 users, and 12 + 1 + 7 makes the
  // 20 flagged. Blue Falcon's 180 points reach the 150 of rank 3, and so level 40, while Night
  // Owl's 120 do not. Carrier Lost is flagged for a single trailing blank in the title.
  const Outcome shown = preview();
  ASSERT_EQ(shown.status, 0) << shown.errors;
  EXPECT_EQ(shown.errors, "");
  const std::string& out = shown.output;
  for (const char* lines : {
           "  User-file directory   \"BBS\\DATA\"",
           "      3  \"Regular\"                                     40      150",
           "  Title after           \"Sysop\"",
           "Users: USERS.DAT of 56412 bytes, records 2 to 35",
           " Rec Name                                  Score Lvl   New  Rank Flag\n"
           " Title now                               Title after",
           "   2 Night Owl                               120  30    30     2 -\n"
           " \"Caller\"                                \"Caller\"",
           "   3 Blue Falcon                             180  30    40     3 both\n"
           " \"Caller\"                                \"Regular\"",
           "   6 Grim Reaper                               3  10    10     0 title\n"
           " \"Newcomer\"                              \"\"",
           "  18 Carrier Lost                            405  50    50     4 title\n"
           " \"Contributor \"                          \"Contributor\"",
           "  25 Wildcat                                  75  10    30     2 level\n"
           " \"Caller\"                                \"Caller\"",
           "  Users                 34",
           "  Flagged               20 (level and title 12, level only 1, title only 7)",
           "      0  (no rank)                                    4        2",
           "      7  \"Legend\"                                     3        2",
       }) {
    // The "\n" on both sides makes each text match whole lines only; a user's two lines are
    // searched as one text, so they must also be neighbours.
    EXPECT_NE(out.find(std::string("\n") + lines + "\n"), std::string::npos) << lines << "\nin:\n"
                                                                             << out;
  }
}

TEST_F(PreviewTest, WritesNothingAndFlagsExactlyWhatARunThenWrites) {
  // Record 1's title changes, so the run has that to write as well.
  std::string config = dir_.readFile("TIERLING.CFG");
  // Searches from the end, because record 1's title is the last line of the file and the same word
  // might stand earlier.
  config.replace(config.rfind("Sysop"), 5, "Head Sysop");
  dir_.writeFile("TIERLING.CFG", config);
  const std::string before = dir_.readFile(kUserFile);
  // Taken after the edit of TIERLING.CFG, so that the test's own change does not count as one made
  // by the preview.
  const TreeSnapshot unrun = snapshotTree(dir_.path());

  const Outcome shown = preview();
  ASSERT_EQ(shown.status, 0) << shown.errors;
  EXPECT_TRUE(untouched(unrun, snapshotTree(dir_.path())));
  EXPECT_TRUE(hasLine(shown.output, "  Title now             \"Sysop\""));
  EXPECT_TRUE(hasLine(shown.output, "  Title after           \"Head Sysop\""));
  const std::set<int> flagged = flaggedIn(shown.output);
  // Without this count the comparison at the end could pass on two empty sets, for instance if the
  // table's heading changed and flaggedIn found nothing.
  EXPECT_EQ(flagged.size(), 20u);

  ASSERT_EQ(run().status, 0);
  const std::string after = dir_.readFile(kUserFile);
  // Stops the test here on a different size, as changedRecords would read past the end of a
  // shorter file.
  ASSERT_EQ(after.size(), before.size());
  std::set<int> written = changedRecords(before, after);
  ASSERT_EQ(written.count(1), 1u);
  // Eleven bytes: the length 10 (0x0A) and the ten characters of the title. The escape ends before
  // the H, which is no hexadecimal digit.
  EXPECT_EQ(after.substr(kRecord + UsersDat::kTitle, 11), "\x0AHead Sysop");
  // Record 1 is no user: the preview shows its title apart from the table, so it can never be
  // among the flagged ones and has to go before the sets are compared.
  written.erase(1);
  EXPECT_EQ(written, flagged);
}

// A user record with the four fields the program reads.
std::string userRecord(const std::string& name, const std::string& title, int score, int level) {
  return testing::userRecordBytes({name, title, score, level});
}

// The characters of a UTF-8 line, which is what a terminal's columns count.
std::size_t columnsOf(const std::string& line) {
  // Counts every byte but the continuation bytes of UTF-8, which have the form 10xxxxxx. An e with
  // an acute accent is C3 A9, two bytes, and counts once.
  return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

TEST_F(PreviewTest, EveryLineFitsEightyColumnsAndNoControlByteGetsThrough) {
  const std::string sample = preview().output;
  // Texts at their longest, with control codes and code page 437 letters in
  // them, a long directory and a level no user record holds.
  const std::string longName = "Jos\x82 \x1b[2J" + std::string(29, 'n');
  const std::string longTitle = std::string(36, 't') + "\x07";
  const std::string longRank = "A rank name of exactly thirty-seven c";
  std::string dataDir;
  // Forty times ".\" is 80 characters that lead nowhere else, so the directory is still found but
  // is by itself as wide as a whole line.
  for (int i = 0; i < 40; ++i) dataDir += ".\\";
  dir_.writeFile("TIERLING.CFG", dataDir + "BBS\\DATA\r\nBBS\r\n" + longRank + "\r\n300\r\n0\r\n" +
                                     longTitle + "\r\n");
  // Two empty records come first because users start at record 2. A score of 65535 and a level of
  // 255 are the largest that two bytes and one byte hold, so the number columns are at their
  // widest. The second user already has the rank's title.
  dir_.writeFile(kUserFile, std::string(2 * kRecord, '\0') +
                                userRecord(longName, longTitle, 65535, 255) +
                                userRecord("Second", longRank, 1, 255));
  const Outcome odd = preview();
  ASSERT_EQ(odd.status, kExitWarnings) << odd.errors;
  EXPECT_NE(odd.output.find('~'), std::string::npos);  // the directory is cut
  // Names and titles whole, in UTF-8 (byte 130 is e with an acute accent):
  // the name is the 37 bytes its field holds.
  EXPECT_TRUE(hasLine(odd.output,
                      "   2 Jos\u00e9 ?[2J" + std::string(28, 'n') + " 65535 255   300     1 both"))
      << odd.output;
  // This line is exactly 80 columns: a blank, 37 characters in quotes, a blank and 37 in quotes
  // again, or 1 + 39 + 1 + 39.
  EXPECT_TRUE(hasLine(odd.output, " \"" + std::string(36, 't') + "?\" \"" + longRank + "\""));
  for (const std::string* out : {&sample, &odd.output}) {
    for (const std::string& line : linesOf(*out)) {
      // A warning is one line however long what it names.
      if (!line.starts_with("Warning: ")) {
        EXPECT_LE(columnsOf(line), 80u) << line;
      }
      // Applies to the warnings as well, which are only excused from the width. The cast matters
      // where char is signed: the bytes of a UTF-8 letter would be negative there and count as
      // less than a blank.
      EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
        return static_cast<unsigned char>(c) < ' ' || c == 127;
      })) << line;
    }
  }
  // The warning quotes the report with which a run then stops, before it
  // writes anything.
  const std::string report = "Illegal function call in module TIERLING at address 0005:0204";
  EXPECT_NE(odd.output.find("a run stops before it writes anything, with \"" + report + "\""),
            std::string::npos)
      << odd.output;
  const std::string before = dir_.readFile(kUserFile);
  const Outcome ran = run();
  // Level 300 can be read from the configuration but not stored in a record, so the run stops with
  // status 5 and leaves USERS.DAT as it was.
  EXPECT_EQ(ran.status, 5);
  EXPECT_EQ(ran.output, "\n" + report + "\n");
  EXPECT_EQ(dir_.readFile(kUserFile), before);
}

// Boards on which a run stops before it writes anything: the preview stops
// with the same report and status, and changes nothing either.
struct BrokenBoard {
  // Names the case in a failure message, through SCOPED_TRACE.
  const char* what;
  // Applied to a fresh copy of the sample board, before the snapshot is taken.
  std::function<void(const ScratchDir&)> breakIt;
  // Expected of the preview and of the run alike.
  int status;
  // The report line without its line end, since the preview and the run put different text around
  // it.
  const char* report;
};

// Each entry breaks one thing. Near neighbours tell the errors apart: a missing USERS.DAT is 53, a
// missing directory for it 76 and a directory in its place 75, all at the same address.
const BrokenBoard kBrokenBoards[] = {
    {"no TIERLING.CFG", [](const ScratchDir& d) { fs::remove(d.at("TIERLING.CFG")); }, 53,
     "File not found in module TIERLING at address 0002:0101"},
    {"a 3-line TIERLING.CFG",
     [](const ScratchDir& d) { d.writeFile("TIERLING.CFG", "a\r\nb\r\nc\r\n"); }, 62,
     "Input past end of file in module TIERLING at address 0002:0301"},
    {"a level out of range",
     [](const ScratchDir& d) {
       // Unlike the level 300 in the test above, which is read and fails only when a user is
       // raised to it, 40000 already fails while the configuration is read.
       d.writeFile("TIERLING.CFG", "BBS\\DATA\r\nBBS\r\nX\r\n40000\r\n0\r\nT\r\n");
     },
     6, "Overflow in module TIERLING at address 0002:0201"},
    {"no USERS.DAT", [](const ScratchDir& d) { fs::remove(d.at(kUserFile)); }, 53,
     "File not found in module TIERLING at address 0003:0105"},
    {"no user-file directory", [](const ScratchDir& d) { fs::remove_all(d.at("BBS/DATA")); }, 76,
     "Path not found in module TIERLING at address 0003:0105"},
    {"a directory named USERS.DAT",
     [](const ScratchDir& d) {
       // The file has to go first, as a directory cannot be made under a name that is taken.
       fs::remove(d.at(kUserFile));
       d.makeDir(kUserFile);
     },
     75, "Path/File access error in module TIERLING at address 0003:0105"},
    {"a USERS.DAT of 733 bytes",
     [](const ScratchDir& d) { d.writeFile(kUserFile, std::string(733, 'x')); }, 9,
     "Subscript out of range in module TIERLING at address 0003:0304"},
};

// The preview goes first and the run second on the same board, which is sound only because the
// snapshots show that the preview left the board alone.
TEST(PreviewBrokenBoardTest, FailsWithTheReportOfARun) {
  for (const BrokenBoard& board : kBrokenBoards) {
    SCOPED_TRACE(board.what);
    ScratchDir dir;
    fs::copy(std::string(TIERLING_SOURCE_DIR) + "/examples/board", dir.path(),
             fs::copy_options::recursive);
    board.breakIt(dir);
    const TreeSnapshot unrun = snapshotTree(dir.path());
    const Outcome shown = preview();
    EXPECT_EQ(shown.status, board.status);
    EXPECT_TRUE(shown.errors.starts_with(std::string(board.report) + "\ntierling-preview: "))
        << shown.errors;
    // Exactly two lines, the report and the detail, so no warning is mixed in with a fatal error.
    EXPECT_EQ(std::count(shown.errors.begin(), shown.errors.end(), '\n'), 2) << shown.errors;
    // Nothing of the preview is shown before the failure: it gives a full answer or none.
    EXPECT_EQ(shown.output, "");
    EXPECT_TRUE(untouched(unrun, snapshotTree(dir.path())));
    const Outcome ran = run();
    EXPECT_EQ(ran.status, board.status);
    // A run prints the report on its standard output with an empty line before it, while the
    // preview puts it in its errors.
    EXPECT_EQ(ran.output, "\n" + std::string(board.report) + "\n");
  }
}

}  // namespace
}  // namespace tierling

namespace tierling {
namespace {

using testing::MemoryFileSystem;

// The record size again as a plain number, so the boards in memory are laid out independently of
// UsersDat. The sample's 56412 bytes are 36 such records, 0 to 35.
constexpr std::size_t kMemoryRecord = 1567;

// Ends every line with a carriage return and a line feed, the last one too, so a text appended to
// the result starts a new line.
std::string lines(std::initializer_list<std::string_view> texts) {
  std::string bytes;
  for (std::string_view text : texts) bytes += std::string(text) + "\r\n";
  return bytes;
}

// Two ranks; line 1 the data directory, 2 the system directory, 3-5 Novice,
// 6-8 Regular, 9 record 1's title.
const std::string kConfiguration =
    lines({"data", "sys", "Novice", "10", "0", "Regular", "20", "100", "Sysop"});

// Builds a record by hand: a length byte and the name from 0, a length byte and the title from
// 208, the score in two bytes at 429, low byte first, and the level in one byte at 451. A score of
// 150 becomes 96 00 in hexadecimal. Each replace swaps equal lengths, so the record keeps its
// size.
std::string memoryRecord(std::string_view name, std::string_view title, int score, int level) {
  std::string record(kMemoryRecord, '\0');
  record[0] = static_cast<char>(name.size());
  record.replace(1, name.size(), name);
  record[208] = static_cast<char>(title.size());
  record.replace(209, title.size(), title);
  record[429] = static_cast<char>(score & 0xFF);
  record[430] = static_cast<char>(score >> 8);
  record[451] = static_cast<char>(level);
  return record;
}

// Ann is due Regular; Bob is a Novice already.
const std::string kUsers = std::string(2 * kMemoryRecord, '\0') + memoryRecord("Ann", "", 150, 5) +
                           memoryRecord("Bob", "Novice", 50, 10);

// The board in memory, but for what `without` names.
void placeBoard(MemoryFileSystem& files, const std::string& configuration,
                const std::string& users = kUsers, std::string_view without = "") {
  files.addFile("tierling.cfg", configuration);
  files.addFile("data\\users.dat", users);
  files.addDirectory("sys");
  for (const char* dir : {"sys\\LOGS", "sys\\misc", "sys\\msgs"}) {
    // `without` is compared letter by letter, so it must be spelled as in these lists; any other
    // spelling removes nothing and the board is complete.
    if (dir != without) files.addDirectory(dir);
  }
  // This file lives in the directory left out above, so it is left out along with it.
  if (without != "sys\\msgs") files.addFile("sys\\msgs\\email.dat", "");
  for (const char* name : {"hdrsup.dat", "emailsup.dat"}) {
    if (name != without) files.addFile(name, std::string(326, 't'));
  }
}

// Counts lines from 1, as the warnings do, and takes 1 to 9 only. replacedLine(7, "300") changes
// all[6], the level of Regular. The list repeats kConfiguration, and the two must be changed
// together.
std::string replacedLine(std::size_t line, std::string_view text) {
  std::vector<std::string_view> all = {"data",    "sys", "Novice", "10",   "0",
                                       "Regular", "20",  "100",    "Sysop"};
  all[line - 1] = text;
  std::string bytes;
  for (std::string_view piece : all) bytes += std::string(piece) + "\r\n";
  return bytes;
}

// Words the warning as the preview should for an error the run would stop at: the report line in
// quotes, then the detail.
std::string stopLine(std::string_view report, std::string_view detail) {
  return "a run stops before it writes anything, with \"" + std::string(report) +
         "\": " + std::string(detail);
}

// One edited configuration and the warnings it must give, in order and complete. An empty list
// stands for a board that must pass without any.
struct WarningCase {
  const char* what;
  std::string configuration;
  // May be null, which the loop checks before it calls it.
  std::function<void(MemoryFileSystem&)> change;
  std::vector<std::string> warnings;  // each as on standard output, after "Warning: "
};

// Every warning, one small board each; the board left as it was.
TEST(PreviewWarningTest, EachMistakeGetsOneLineNamingItsPlace) {
  const WarningCase cases[] = {
      {"nothing amiss", kConfiguration, nullptr, {}},
      {"plain numbers with blanks and a sign", replacedLine(7, "  20  "), nullptr, {}},
      {"a negative minimum", replacedLine(5, " -5"), nullptr, {}},
      {"a level in words",
       replacedLine(4, "six thousand"),
       nullptr,
       {"TIERLING.CFG line 4: the level \"six thousand\" is not a plain number, and a run reads "
        "it as 0"}},
      {"a thousands separator",
       replacedLine(8, "1,000"),
       nullptr,
       {"TIERLING.CFG line 8: the minimum \"1,000\" is not a plain number, and a run reads it as "
        "1"}},
      {"a type mark",
       replacedLine(8, "100%"),
       nullptr,
       {"TIERLING.CFG line 8: the minimum \"100%\" is not a plain number, and a run reads it as "
        "100"}},
      {"a decimal point and a letter",
       replacedLine(7, "2.5k"),
       nullptr,
       {"TIERLING.CFG line 7: the level \"2.5k\" is not a plain number, and a run reads it as "
        "2"}},
      {"text after the digits",
       replacedLine(7, "20 points"),
       nullptr,
       {"TIERLING.CFG line 7: the level \"20 points\" is not a plain number, and a run reads it "
        "as 20"}},
      {"a hexadecimal number",
       replacedLine(7, "&H14"),
       nullptr,
       {"TIERLING.CFG line 7: the level \"&H14\" is not a plain number, and a run reads it as "
        "20"}},
      {"an empty level line",
       replacedLine(4, ""),
       nullptr,
       {"TIERLING.CFG line 4: the level \"\" is not a plain number, and a run reads it as 0"}},
      {"a rank appended with Unix line ends",
       lines({"data", "sys", "Novice", "10", "0", "Regular", "20", "100"}) +
           "Sysop\nElite\n90\n500\n",
       nullptr,
       {"TIERLING.CFG line 9: holds a line feed without a carriage return (a part saved with "
        "Unix line ends), and a run reads all of it as this one line: \"Sysop?Elite?90?500?\""}},
      {"three blank lines at the end",
       kConfiguration + "\r\n\r\n\r\n",
       nullptr,
       {"TIERLING.CFG line 10: the level \"\" is not a plain number, and a run reads it as 0",
        "TIERLING.CFG line 10: 3 blank lines at the end count as lines and make rank 3: rank 3 "
        "(\"Sysop\") is read from line 9, and record 1's title from line 12",
        "TIERLING.CFG line 11: the minimum \"\" is not a plain number, and a run reads it as 0",
        "TIERLING.CFG line 11: the minimum 0 of rank 3 (\"Sysop\") is not above the minimum 100 "
        "of rank 2 (\"Regular\"), so no user gets rank 2"}},
      {"two blank lines at the end", kConfiguration + "\r\n\r\n", nullptr, {}},
      {"an equal minimum",
       replacedLine(8, "0"),
       nullptr,
       {"TIERLING.CFG line 8: the minimum 0 of rank 2 (\"Regular\") is not above the minimum 0 "
        "of rank 1 (\"Novice\"), so no user gets rank 1"}},
      {"a falling minimum",
       replacedLine(5, "200"),
       nullptr,
       {"TIERLING.CFG line 8: the minimum 100 of rank 2 (\"Regular\") is not above the minimum "
        "200 of rank 1 (\"Novice\"), so no user gets rank 1"}},
      {"a level above 255",
       replacedLine(7, "300"),
       nullptr,
       {"TIERLING.CFG line 7: rank 2 (\"Regular\") gives level 300, and a user record holds 0 to "
        "255: a run that raises a user to it stops",
        "TIERLING.CFG line 7: " +
            stopLine("Illegal function call in module TIERLING at address 0005:0204",
                     "Illegal function call: rank 2 (\"Regular\") raises record 2 (Ann) to level "
                     "300, and a user record holds 0 to 255")}},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    placeBoard(files, c.configuration);
    if (c.change) c.change(files);
    // Read back after the preview, as the memory file system lets writes through and only this
    // comparison would show one.
    const std::string usersBefore = files.contents("data\\users.dat");
    PreviewOutput out;
    const int status = previewTierling({}, files, out);
    EXPECT_EQ(status, c.warnings.empty() ? 0 : 3) << out.errors;
    std::string shown;
    std::string errors;
    // Each warning is expected twice with the same wording, under "Warning: " in the text and
    // under the program's name in the errors.
    for (const std::string& warning : c.warnings) {
      shown += "Warning: " + warning + "\n";
      errors += "tierling-preview: warning: " + warning + "\n";
    }
    // The warnings close the preview's text.
    if (c.warnings.empty()) {
      EXPECT_EQ(out.output.find("Warning"), std::string::npos) << out.output;
    } else {
      // Matching the end of the text fixes the order and the count, and shows that nothing follows
      // the warnings.
      EXPECT_TRUE(
          out.output.ends_with("\n\nWarnings: " + std::to_string(c.warnings.size()) + "\n" + shown))
          << out.output;
    }
    EXPECT_EQ(out.errors, errors);
    EXPECT_EQ(files.contents("data\\users.dat"), usersBefore);
  }
}

// What the check before writing would stop a run at, one warning each.
TEST(PreviewWarningTest, EverythingTheCheckBeforeWritingStopsAtIsAWarning) {
  struct Case {
    const char* what;
    const char* without;  // what the board lacks
    std::function<void(MemoryFileSystem&)> change;
    std::vector<std::string> warnings;
  } const cases[] = {
      {"no LOGS directory",
       "sys\\LOGS",
       nullptr,
       {"TIERLING.CFG line 2: " + stopLine("Path not found in module TIERLING at address 0006:0102",
                                           "sys\\LOGS\\RANKLOG.TXT: Path not found")}},
      {"RANKLOG.TXT a directory",
       "",
       [](MemoryFileSystem& f) { f.addDirectory("sys\\LOGS\\RANKLOG.TXT"); },
       {"TIERLING.CFG line 2: " +
        stopLine("Path/File access error in module TIERLING at address 0006:0102",
                 "sys\\LOGS\\RANKLOG.TXT: Path/File access error")}},
      {"no misc directory",
       "sys\\misc",
       nullptr,
       {"TIERLING.CFG line 2: " + stopLine("Path not found in module TIERLING at address 0007:0104",
                                           "sys\\misc\\promoted.ans: Path not found")}},
      {"no hdrsup.dat",
       "hdrsup.dat",
       nullptr,
       {stopLine("File not found in module TIERLING at address 0008:0105",
                 "hdrsup.dat: File not found")}},
      // Each file a run would stop at, the first the one it does stop at.
      {"no msgs directory",
       "sys\\msgs",
       nullptr,
       {"TIERLING.CFG line 2: " + stopLine("Path not found in module TIERLING at address 0008:0104",
                                           "sys\\msgs\\email.hdr: Path not found"),
        "TIERLING.CFG line 2: " + stopLine("Path not found in module TIERLING at address 0008:0104",
                                           "sys\\msgs\\email.dat: Path not found")}},
      {"email.dat held by another program",
       "",
       [](MemoryFileSystem& f) { f.lockElsewhere("sys\\msgs\\email.dat"); },
       {"TIERLING.CFG line 2: " +
        stopLine("Permission denied in module TIERLING at address 0008:0104",
                 "sys\\msgs\\email.dat: Permission denied: in use")}},
      {"an old promoted.ans larger than the undo journal keeps",
       "",
       [](MemoryFileSystem& f) {
         // One byte over the limit, 1048577 against 1048576, so a limit applied one byte too late
         // would show.
         f.addFile("sys\\misc\\promoted.ans", std::string(kLargestKeptBulletin + 1, '.'));
       },
       {stopLine("Out of string space in module TIERLING at address 0007:0110",
                 "sys\\misc\\promoted.ans (sys/misc/promoted.ans): Out of string space: it is "
                 "1048577 bytes, more than the 1048576 that the undo journal keeps of an old "
                 "bulletin; move it away or make it smaller")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    // kConfiguration gives no warning of its own, so whatever is reported comes from the missing
    // or changed file.
    placeBoard(files, kConfiguration, kUsers, c.without);
    if (c.change) c.change(files);
    PreviewOutput out;
    EXPECT_EQ(previewTierling({}, files, out), 3);
    std::string shown = "\n\nWarnings: " + std::to_string(c.warnings.size()) + "\n";
    std::string errors;
    for (const std::string& warning : c.warnings) {
      shown += "Warning: " + warning + "\n";
      errors += "tierling-preview: warning: " + warning + "\n";
    }
    // Compares the count and all the lines at once, so an extra warning fails as surely as a
    // missing one.
    EXPECT_TRUE(out.output.ends_with(shown)) << out.output;
    EXPECT_EQ(out.errors, errors);
  }
  // With nobody marked the bulletin and the mail are not looked at.
  MemoryFileSystem files;
  // Ann has 150 points and already holds the level 20 and the title of Regular, so nothing is due
  // to her. The missing misc directory and the locked email.dat would each give a warning if
  // anybody were marked.
  placeBoard(files, kConfiguration,
             std::string(2 * kMemoryRecord, '\0') + memoryRecord("Ann", "Regular", 150, 20),
             "sys\\misc");
  files.lockElsewhere("sys\\msgs\\email.dat");
  PreviewOutput out;
  EXPECT_EQ(previewTierling({}, files, out), 0) << out.errors;
  // USERS.DAT held elsewhere stops the preview as it stops a run.
  files.lockElsewhere("data\\users.dat");
  // `out` still holds the text of the call before, so the empty output expected next also shows
  // that a fatal error leaves none of it behind.
  EXPECT_EQ(previewTierling({}, files, out), 70);
  EXPECT_EQ(out.output, "");
  EXPECT_EQ(out.errors,
            "Permission denied in module TIERLING at address 0003:0105\n"
            "tierling-preview: data\\users.dat: Permission denied: in use\n");
}

// A configuration larger than a run reads stops the preview as it stops a
// run; and a path from TIERLING.CFG with a byte that a terminal takes for the
// start of a control sequence (0x9B) is shown with "?" in its place.
TEST(PreviewWarningTest, FailuresAreShownAsARunReportsThem) {
  MemoryFileSystem files;
  // The padding stands after a 0x1A byte, which ends a text file under DOS. The size reported is
  // nevertheless that of the whole file, so the limit counts the bytes behind the mark too.
  const std::string tooLarge = kConfiguration + "\x1a" + std::string(kLargestConfiguration, ' ');
  placeBoard(files, tooLarge);
  PreviewOutput out;
  EXPECT_EQ(previewTierling({}, files, out), 14);
  EXPECT_EQ(out.output, "");
  EXPECT_TRUE(out.errors.starts_with(
      "Out of string space in module TIERLING at address 0002:0110\ntierling-preview: "))
      << out.errors;
  EXPECT_TRUE(out.errors.ends_with(": Out of string space: it is " +
                                   std::to_string(tooLarge.size()) +
                                   " bytes; a configuration holds at most 1048576\n"))
      << out.errors;

  // The literal is split because a hexadecimal escape takes every digit it can get: "\x9b2J" would
  // read the 2 as part of the number. The board still has its users under "data", so the renamed
  // directory is not found and the status is 76.
  placeBoard(files, replacedLine(1,
                                 "dat\x9b"
                                 "2J"));
  EXPECT_EQ(previewTierling({}, files, out), 76);
  EXPECT_EQ(out.errors.find('\x9b'), std::string::npos) << out.errors;
  EXPECT_NE(out.errors.find("tierling-preview: dat?2J\\users.dat"), std::string::npos)
      << out.errors;
}

// A name of 35 characters, with a code page 437 letter, and titles of 37,
// each shown whole; the argument forms open nothing.
TEST(PreviewWarningTest, NamesAndTitlesShowWholeAndArgumentsOpenNothing) {
  const std::string name = "Ren\x82 de la Fontaine-Beaumarchais II";
  // The expected line below counts on this length: two blanks fill the name up to 37 columns, and
  // three more come from the score 150 in a column of six, which makes the five blanks after "II".
  ASSERT_EQ(name.size(), 35u);
  const std::string title(37, 'T');
  MemoryFileSystem files;
  placeBoard(files, kConfiguration,
             std::string(2 * kMemoryRecord, '\0') + memoryRecord(name, title, 150, 5));
  PreviewOutput out;
  ASSERT_EQ(previewTierling({}, files, out), 0) << out.errors;
  EXPECT_NE(out.output.find("\n   2 Ren\u00e9 de la Fontaine-Beaumarchais II     150   5    20     "
                            "2 both\n \"" +
                            title + "\" \"Regular\"\n"),
            std::string::npos)
      << out.output;

  // Taken after the preview above, which did open files, so only the calls that follow are
  // measured.
  const int opensBefore = files.opens();
  for (const std::vector<std::string_view>& arguments :
       {std::vector<std::string_view>{"--help"}, {"-V"}, {"--frobnicate"}}) {
    PreviewOutput answered;
    // Help and version give 0 and an unknown argument 2, on a board that would itself preview
    // well; the status therefore comes from the argument.
    EXPECT_EQ(previewTierling(arguments, files, answered), arguments[0] == "--frobnicate" ? 2 : 0);
  }
  EXPECT_EQ(files.opens(), opensBefore);
}

}  // namespace
}  // namespace tierling

namespace tierling {
namespace {

// How the program ended. Only one of the two numbers is set: the status stays -1 if a signal ended
// it, and the signal stays 0 if it exited.
struct PipedRun {
  int exitStatus = -1;
  int signal = 0;
  std::string errors;
};

// tierling-preview in `dir` with standard output into `output`: a pipe
// whose reading end is closed ("" for that), or a file such as /dev/full.
PipedRun previewInto(const std::string& dir, const std::string& output) {
  int out[2];
  int err[2];
  // Closing on exec keeps the child from holding spare ends of the pipes. With a spare reading end
  // of `out`, writing to the pipe would succeed and the closed reader would go unnoticed. The
  // copies dup2 makes do not carry the flag, so standard output and error stay open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (output.empty()) close(out[0]);  // nobody will read: "| true"
  // Made before the fork, so the child allocates nothing before it becomes the program. The
  // pointers in argv lead into the strings of `command`, which must therefore stay unchanged, and
  // execvp needs the null at the end.
  std::vector<std::string> command = testing::targetCommand(TIERLING_PREVIEW_BINARY);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Opened before the chdir below, so a relative path would be taken from the caller's directory
    // and not from `dir`.
    const int target = output.empty() ? out[1] : open(output.c_str(), O_WRONLY);
    if (target < 0 || dup2(target, STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0 ||
        chdir(dir.c_str()) != 0) {
      // Here and after a failed execvp, _exit ends the copy of the test program without flushing
      // the buffers it shares with its parent or running exit handlers. 126 and 127 are statuses
      // the tests never expect of the preview.
      _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent must let go of the writing ends, or its read of the errors would wait for an end of
  // file that never comes.
  close(out[1]);
  if (!output.empty()) close(out[0]);
  close(err[1]);
  PipedRun run;
  char buffer[4096];
  // Reads to the end before waiting for the child; the other way round, a child with more errors
  // than the pipe holds would block while the parent waited for it.
  for (ssize_t got; (got = read(err[0], buffer, sizeof buffer)) > 0;) {
    run.errors.append(buffer, static_cast<std::size_t>(got));
  }
  close(err[0]);
  int status = 0;
  // A signal may interrupt the wait, which is then begun again, since only a finished wait fills
  // in the status.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Every exit status of tierling-preview, through the built program: 0, 3
// with warnings, 2 for an argument, the error's number, and 1 when its
// output cannot be written; a reader that went away ends it quietly.
TEST(PreviewBinaryTest, ExitStatuses) {
  testing::ScratchDir dir;
  fs::copy(std::string(TIERLING_SOURCE_DIR) + "/examples/board", dir.at("board"),
           fs::copy_options::recursive);
  const std::string board = dir.at("board");
  EXPECT_EQ(testing::runProgram(TIERLING_PREVIEW_BINARY, board).exitStatus, 0);
  EXPECT_EQ(testing::runProgram(TIERLING_PREVIEW_BINARY, board, {.arguments = {"-q"}}).exitStatus,
            2);
  // The scratch directory itself holds only the board's directory and no TIERLING.CFG, hence 53.
  EXPECT_EQ(testing::runProgram(TIERLING_PREVIEW_BINARY, dir.path()).exitStatus, 53);

  const PipedRun closed = previewInto(board, "");
  // With the reader gone, a write would normally end the program by SIGPIPE. No signal shows that
  // it ignores that one and goes on to its own status 1.
  EXPECT_EQ(closed.signal, 0);
  EXPECT_EQ(closed.exitStatus, 1);
  EXPECT_EQ(closed.errors, "");
  // Writes to /dev/full fail as on a full disk. Nobody closed a pipe here, so this failure does
  // get a message.
  const PipedRun full = previewInto(board, "/dev/full");
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_EQ(full.errors, "tierling-preview: cannot write standard output\n");

  // A warning: the preview's crontab line then runs no tierling.
  fs::remove_all(board + "/BBS/LOGS");
  const testing::BinaryRun warned = testing::runProgram(TIERLING_PREVIEW_BINARY, board);
  EXPECT_EQ(warned.exitStatus, 3);
  EXPECT_TRUE(warned.errors.starts_with("tierling-preview: warning: TIERLING.CFG line 2: ") &&
              std::count(warned.errors.begin(), warned.errors.end(), '\n') == 1)
      << warned.errors;
  const PipedRun warnedClosed = previewInto(board, "");
  // Failing to write the output outranks the warnings: 1 and not 3.
  EXPECT_EQ(warnedClosed.exitStatus, 1);
  EXPECT_EQ(warnedClosed.errors, warned.errors);  // the warnings still reach cron's mail
}

// The undo journal's account: none; a run's, complete, then undone; an
// unfinished one, a warning with what would stay as it is; a torn one.
TEST(PreviewJournalTest, TellsOfTheJournalAndWhatUndoWouldDo) {
  MemoryFileSystem files;
  placeBoard(files, kConfiguration);
  PreviewOutput out;
  EXPECT_EQ(previewTierling({}, files, out), 0) << out.errors;
  EXPECT_TRUE(hasLine(out.output, "Undo journal, TIERLING.UND")) << out.output;
  EXPECT_TRUE(hasLine(out.output, "  none: a run writes it before it changes any board file"));

  // A real run on the same board leaves the journal that the rest of the test shows and then
  // alters.
  ASSERT_EQ(testing::runInProcess(files).status, 0);
  out = {};
  EXPECT_EQ(previewTierling({}, files, out), 0) << out.errors;
  // The two records are record 1, which gets the title "Sysop", and Ann, who rises to Regular; Bob
  // already has what he is due. Ann's mail is the one record that would be taken out of email.dat.
  for (const char* line :
       {"  File                tierling.und", "  Run                 12-22-2026 at 04:00:02",
        "  State               complete: tierling --undo takes the run back",
        "  Undo would put back:",
        "    sys/msgs/email.dat: back to its old 0 bytes (1 record taken out)",
        "    sys/logs/ranklog.txt: removed (the run made it)",
        "    data/users.dat: levels and titles in 2 records"}) {
    EXPECT_TRUE(hasLine(out.output, line)) << line << "\n" << out.output;
  }

  std::string journal = files.contents("TIERLING.UND");
  // The state is a letter at offset 18, and changing that byte alone leaves a journal that still
  // reads as whole. "U" makes it unfinished, and "X" further down makes it undone.
  journal[18] = 'U';
  files.addFile("TIERLING.UND", journal);
  // Makes the header file longer than the run left it, as new mail would, so the undo has to leave
  // it alone while it still puts the others back.
  files.addFile("sys\\msgs\\email.hdr", files.contents("sys\\msgs\\email.hdr") + "later");
  out = {};
  // An unfinished journal is a warning, so the status is 3 although the rest of the board is in
  // order.
  EXPECT_EQ(previewTierling({}, files, out), 3);
  const std::string warning =
      "the run of 12-22-2026 at 04:00:02 did not finish: the next run first puts the board back "
      "as it was before it (TIERLING.UND)";
  EXPECT_TRUE(hasLine(out.output, "Warning: " + warning)) << out.output;
  EXPECT_EQ(out.errors, "tierling-preview: warning: " + warning + "\n");
  EXPECT_TRUE(hasLine(out.output, "  and leave alone what was changed since:")) << out.output;
  EXPECT_TRUE(hasLine(out.output, "    sys/msgs/email.hdr: mail was added after the run"));

  journal[18] = 'X';
  files.addFile("TIERLING.UND", journal);
  out = {};
  // Back to 0: an undone journal calls for nothing. email.hdr still differs, but no rollback is
  // planned in this state, so neither list appears.
  EXPECT_EQ(previewTierling({}, files, out), 0);
  EXPECT_TRUE(
      hasLine(out.output, "  State               undone: there is nothing left to take back"));
  EXPECT_EQ(out.output.find("Undo would"), std::string::npos);

  // Twenty bytes are less than the header. The state letter at 18 is still among them, but a
  // journal cut this short is called torn whatever its state says.
  files.addFile("TIERLING.UND", journal.substr(0, 20));
  out = {};
  // A torn journal is described but gives no warning, because its run had not changed any board
  // file yet and the next run just sets it aside.
  EXPECT_EQ(previewTierling({}, files, out), 0);
  EXPECT_TRUE(hasLine(out.output,
                      "  State               torn (it is shorter than its header): its run changed "
                      "no board file; the next run sets it aside as TIERLING.UNX"))
      << out.output;
}

}  // namespace
}  // namespace tierling

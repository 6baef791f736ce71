// tierling-preview on real directories: what it prints, that it changes no
// file, and that it agrees with a run made afterwards.

#include "run/preview.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "testing/fault_syscalls.h"
#include "testing/in_process_run.h"
#include "testing/record_layout.h"
#include "testing/scratch_dir.h"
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

constexpr std::size_t kRecord = UsersDat::kRecord;
const char kUserFile[] = "BBS/DATA/USERS.DAT";

struct Outcome {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error for the preview
};

// The preview over the real file system, whose syscalls fail every open for
// writing and every write or cut: any change that got through would show.
Outcome preview(std::vector<std::string_view> arguments = {}) {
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
  EXPECT_EQ(syscalls.faultsHit(), 0);
  EXPECT_EQ(syscalls.calls(Call::Pwrite) + syscalls.calls(Call::Ftruncate), 0);
  EXPECT_EQ(syscalls.openFiles(), 0);
  return outcome;
}

Outcome run() {
  const testing::InProcessRun ran = testing::runOnPosix();
  return {ran.status, ran.output, ""};
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool hasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = linesOf(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The record numbers of the users' table whose last column is not "-".
std::set<int> flaggedIn(const std::string& output) {
  std::set<int> flagged;
  bool inTable = false;
  for (const std::string& line : linesOf(output)) {
    if (line.starts_with(" Rec Name")) {
      inTable = true;
    } else if (inTable && line.empty()) {
      break;
    } else if (inTable && !line.ends_with(" -")) {
      flagged.insert(std::stoi(line));
    }
  }
  return flagged;
}

std::set<int> changedRecords(const std::string& before, const std::string& after) {
  std::set<int> changed;
  for (std::size_t offset = 0; offset < before.size(); ++offset) {
    if (before[offset] != after[offset]) changed.insert(static_cast<int>(offset / kRecord));
  }
  return changed;
}

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(std::string(TIERLING_SOURCE_DIR) + "/examples/board", dir_.path(),
             fs::copy_options::recursive);
  }

  ScratchDir dir_;
};

TEST_F(PreviewTest, ShowsTheSampleBoardAsARunWouldRankIt) {
  const Outcome shown = preview();
  ASSERT_EQ(shown.status, 0) << shown.errors;
  EXPECT_EQ(shown.errors, "");
  const std::string& out = shown.output;
  for (const char* line : {
           "  User-file directory   \"BBS\\DATA\"",
           "      3  \"Regular\"                                     40      150",
           "  Title after           \"Sysop\"",
           "Users: USERS.DAT of 56412 bytes, records 2 to 35",
           " Rec Name             Score Lvl   New Title          New title       Rank Flag",
           "   2 Night Owl          120  30    30 \"Caller\"       \"Caller\"           2 -",
           "   3 Blue Falcon        180  30    40 \"Caller\"       \"Regular\"          3 both",
           "   6 Grim Reaper          3  10    10 \"Newcomer\"     \"\"                 0 title",
           "  12 Hayes Smartmodem     0  20    20 \"Newcomer\"     \"\"                 0 title",
           "  18 Carrier Lost       405  50    50 \"Contributor \" \"Contributor\"      4 title",
           "  25 Wildcat             75  10    30 \"Caller\"       \"Caller\"           2 level",
           "  Users                 34",
           "  Flagged               20 (level and title 12, level only 1, title only 7)",
           "      0  (no rank)                                    4        2",
           "      7  \"Legend\"                                     3        2",
       }) {
    EXPECT_TRUE(hasLine(out, line)) << line << "\nin:\n" << out;
  }
}

TEST_F(PreviewTest, WritesNothingAndFlagsExactlyWhatARunThenWrites) {
  // Record 1's title changes, so the run has that to write as well.
  std::string config = dir_.readFile("TIERLING.CFG");
  config.replace(config.rfind("Sysop"), 5, "Head Sysop");
  dir_.writeFile("TIERLING.CFG", config);
  const std::string before = dir_.readFile(kUserFile);
  const TreeSnapshot unrun = snapshotTree(dir_.path());

  const Outcome shown = preview();
  ASSERT_EQ(shown.status, 0) << shown.errors;
  EXPECT_TRUE(untouched(unrun, snapshotTree(dir_.path())));
  EXPECT_TRUE(hasLine(shown.output, "  Title now             \"Sysop\""));
  EXPECT_TRUE(hasLine(shown.output, "  Title after           \"Head Sysop\""));
  const std::set<int> flagged = flaggedIn(shown.output);
  EXPECT_EQ(flagged.size(), 20u);

  ASSERT_EQ(run().status, 0);
  const std::string after = dir_.readFile(kUserFile);
  ASSERT_EQ(after.size(), before.size());
  std::set<int> written = changedRecords(before, after);
  ASSERT_EQ(written.count(1), 1u);
  EXPECT_EQ(after.substr(kRecord + UsersDat::kTitle, 11), "\x0AHead Sysop");
  written.erase(1);
  EXPECT_EQ(written, flagged);
}

// A user record with the four fields the program reads.
std::string userRecord(const std::string& name, const std::string& title, int score, int level) {
  return testing::userRecordBytes({name, title, score, level});
}

TEST_F(PreviewTest, EveryLineFitsEightyPlainColumns) {
  const std::string sample = preview().output;
  // Texts at their longest, with control codes and code page 437 letters in
  // them, a long directory and a level no user record holds.
  const std::string longName = "Jos\x82 \x1b[2J" + std::string(29, 'n');
  const std::string longTitle = std::string(36, 't') + "\x07";
  const std::string longRank = "A rank name of exactly thirty-seven c";
  std::string dataDir;
  for (int i = 0; i < 40; ++i) dataDir += ".\\";
  dir_.writeFile("TIERLING.CFG", dataDir + "BBS\\DATA\r\nBBS\r\n" + longRank + "\r\n300\r\n0\r\n" +
                                     longTitle + "\r\n");
  dir_.writeFile(kUserFile, std::string(2 * kRecord, '\0') +
                                userRecord(longName, longTitle, 65535, 255) +
                                userRecord("Second", longRank, 1, 255));
  const Outcome odd = preview();
  ASSERT_EQ(odd.status, 0) << odd.errors;
  EXPECT_NE(odd.output.find('~'), std::string::npos);
  for (const std::string* out : {&sample, &odd.output}) {
    for (const std::string& line : linesOf(*out)) {
      EXPECT_LE(line.size(), 80u) << line;
      EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) {
        return c >= ' ' && c <= '~';
      })) << line;
    }
  }
  // The warning names the report with which a run then stops.
  const std::string report = "Illegal function call in module TIERLING at address 0005:0204";
  EXPECT_TRUE(hasLine(odd.output, report)) << odd.output;
  const Outcome ran = run();
  EXPECT_EQ(ran.status, 5);
  EXPECT_EQ(ran.output, "\n" + report + "\n");
}

TEST_F(PreviewTest, AnyArgumentGetsTheUsage) {
  const Outcome shown = preview({"--help"});
  EXPECT_EQ(shown.status, kPreviewUsageStatus);
  EXPECT_TRUE(shown.errors.starts_with("usage: tierling-preview")) << shown.errors;
  EXPECT_EQ(shown.output, "");
}

// Boards on which a run stops before it writes anything: the preview stops
// with the same report and status, and changes nothing either.
struct BrokenBoard {
  const char* what;
  std::function<void(const ScratchDir&)> breakIt;
  int status;
  const char* report;
};

const BrokenBoard kBrokenBoards[] = {
    {"no TIERLING.CFG", [](const ScratchDir& d) { fs::remove(d.at("TIERLING.CFG")); }, 53,
     "File not found in module TIERLING at address 0002:0101"},
    {"a 3-line TIERLING.CFG",
     [](const ScratchDir& d) { d.writeFile("TIERLING.CFG", "a\r\nb\r\nc\r\n"); }, 62,
     "Input past end of file in module TIERLING at address 0002:0301"},
    {"a level out of range",
     [](const ScratchDir& d) {
       d.writeFile("TIERLING.CFG", "BBS\\DATA\r\nBBS\r\nX\r\n40000\r\n0\r\nT\r\n");
     },
     6, "Overflow in module TIERLING at address 0002:0201"},
    {"no USERS.DAT", [](const ScratchDir& d) { fs::remove(d.at(kUserFile)); }, 53,
     "File not found in module TIERLING at address 0003:0105"},
    {"no user-file directory", [](const ScratchDir& d) { fs::remove_all(d.at("BBS/DATA")); }, 76,
     "Path not found in module TIERLING at address 0003:0105"},
    {"a directory named USERS.DAT",
     [](const ScratchDir& d) {
       fs::remove(d.at(kUserFile));
       d.makeDir(kUserFile);
     },
     75, "Path/File access error in module TIERLING at address 0003:0105"},
    {"a USERS.DAT of 733 bytes",
     [](const ScratchDir& d) { d.writeFile(kUserFile, std::string(733, 'x')); }, 9,
     "Subscript out of range in module TIERLING at address 0003:0304"},
};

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
    EXPECT_EQ(shown.errors, std::string(board.report) + "\n");
    EXPECT_EQ(shown.output, "");
    EXPECT_TRUE(untouched(unrun, snapshotTree(dir.path())));
    const Outcome ran = run();
    EXPECT_EQ(ran.status, board.status);
    EXPECT_EQ(ran.output, "\n" + std::string(board.report) + "\n");
  }
}

}  // namespace
}  // namespace tierling

// Runs the built tierling on fixture boards and checks, from outside, every
// file it leaves, its exit status and what it prints.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/board_fixture.h"
#include "testing/record_layout.h"
#include "testing/scratch_dir.h"
#include "testing/target_program.h"

namespace tierling {
namespace {

using testing::BinaryOptions;
using testing::BoardDir;
using testing::BoardFile;
using testing::BoardFixture;
using testing::BoardLayout;
using testing::BoardPlan;
using testing::NameCase;
using testing::RunExpectation;
using testing::RunStop;
using testing::ScratchDir;
using testing::UsersDat;

// Five ranks; users of every kind: raised, demoted by title, at rank 0 with
// and without a title, up to date, at the top rank, and 22 flagged in all,
// more than the bulletin shows. Outcomes worked out by hand: {name, score,
// level, title, rank earned, level written or -1 for a user left alone}.
BoardPlan fullBoard() {
  BoardPlan plan;
  plan.ranks = {{"Lurker", 15, 5},
                {"Member", 25, 40},
                {"Poster", 35, 120},
                {"Veteran", 55, 600},
                {"Archon", 90, 20000}};
  plan.recordOneTitle = "SysOp Supreme";
  plan.users = {
      {"Ada Byron", 130, 20, "Member", 3, 35},                       // 2: raised
      {"Quiet Quinn", 45, 25, "Member", 2, -1},                      // 3: up to date
      {"Zero Cool", 0, 10, "Lurker", 0, 10},                         // 4: rank 0, title emptied
      {"Newbie Ned", 7, 5, "", 1, 15},                               // 5: rank 1, not logged
      {"Fallen Star", 50, 60, "Veteran", 2, 60},                     // 6: demoted by title
      {"Kim Ono", 3, 0, "", 0, -1},                                  // 7: rank 0, no title
      {"Max Power", 65535, 80, "Veteran", 5, 90},                    // 8: top rank
      {"Top Dog", 20000, 255, "Archon", 5, -1},                      // 9: level above the rank's
      {"Byte Bandit", 600, 40, "Poster", 4, 55},                     // 10: 19400 to go
      {"Case Sensitive", 200, 35, "poster", 3, 35},                  // 11: title's case
      {"Trailing Space", 150, 35, "Poster ", 3, 35},                 // 12: title's blank
      {"Bartholomew Fitzgerald-Worthington II", 120, 0, "", 3, 35},  // 13: 37 characters
      {"Level Keeper", 700, 60, "Veteran", 4, -1},                   // 14
      {"Exact Minimum", 40, 0, "Lurker", 2, 25},                     // 15
      {"Just Below", 39, 15, "Lurker", 1, -1},                       // 16
      {"Sky Walker", 19999, 50, "Veteran", 4, 55},                   // 17: 1 to go
      {"Big Score", 40000, 10, "", 5, 90},                           // 18: above 32767
      {"Twenty Eight Characters Name", 5, 0, "", 1, 15},             // 19: greeting exactly full
      {"Thirty-One Character User Name!", 45, 20, "Poster", 2, 25},  // 20: demoted and raised
      {"Mid Level", 300, 35, "Poster", 3, -1},                       // 21
      {"Demoted Dan", 10, 35, "Member", 1, 35},                      // 22: demoted to rank 1
      {"Professor Eve Online Jr.", 125, 30, "Poster", 3, 35},        // 23: 48-byte bulletin text
      {"Frank Zappa", 2500, 50, "Veteran", 4, 55},                   // 24
      {"Regina Tonic-Smythe Third", 80, 20, "Member", 2, 25},        // 25: 49 bytes: " / "
      {"Hal Nine", 4, 12, "Lurker", 0, 12},                          // 26: rank 0 in the bulletin
      {"Ivy League", 599, 35, "Poster", 3, -1},                      // 27
      {"Jack Sprat", 601, 70, "", 4, 70},                            // 28: title only
      {"Kay Ohm", 1000, 0, "Veteran", 4, 55},                        // 29
      {"Lou Pole", 41, 24, "Member", 2, 25},                         // 30
  };
  return plan;
}

// The layouts a board comes in: as the program names its files, and copied
// from DOS with upper- or mixed-case names and "\" in the configured
// directories; with and without an earlier run's notices.
const BoardLayout kLayouts[] = {
    {NameCase::AsProgramNames, '/', false}, {NameCase::AsProgramNames, '\\', true},
    {NameCase::Upper, '\\', true},          {NameCase::Upper, '/', false},
    {NameCase::Mixed, '\\', false},         {NameCase::Mixed, '\\', true},
};

std::string describe(const BoardLayout& layout) {
  const char* names[] = {"program's names", "upper case", "mixed case"};
  return std::string(names[static_cast<int>(layout.nameCase)]) + ", separator " + layout.separator +
         (layout.oldNotices ? ", old notices" : ", no notices yet");
}

void setScore(const BoardFixture& board, int record, int score) {
  std::string users = board.readFile(BoardFile::Users);
  const std::size_t at = static_cast<std::size_t>(record) * UsersDat::kRecord + UsersDat::kScore;
  users[at] = static_cast<char>(score & 0xFF);
  users[at + 1] = static_cast<char>(score >> 8);
  board.writeFile(BoardFile::Users, users);
}

// A full run; a second one that finds nothing to do and writes only record
// 1's title and a 64-byte log block; then, after two users' scores rose, a
// third whose messages follow the first run's.
TEST(BinaryRunTest, RunSeriesGivesTheSameResultsOnEveryLayout) {
  for (const BoardLayout& layout : kLayouts) {
    SCOPED_TRACE(describe(layout));
    ScratchDir dir;
    const BoardFixture board(dir.path(), layout);
    const BoardPlan first = fullBoard();
    board.build(first);

    {
      SCOPED_TRACE("first run");
      testing::checkBinaryRun(board, first, {});
    }
    const BoardPlan second = testing::nothingFlagged(first);
    {
      SCOPED_TRACE("second run");
      const std::size_t logSize = board.readFile(BoardFile::Log).size();
      testing::checkBinaryRun(board, second, {});
      EXPECT_EQ(board.readFile(BoardFile::Log).size(), logSize + 64);
    }
    {
      SCOPED_TRACE("third run");
      BoardPlan third = second;
      setScore(board, 3, 130);   // Quiet Quinn reaches Poster
      setScore(board, 7, 2500);  // Kim Ono reaches Veteran
      third.users[1] = {"Quiet Quinn", 130, 25, "Member", 3, 35};
      third.users[5] = {"Kim Ono", 2500, 0, "", 4, 55};
      testing::checkBinaryRun(board, third, {});
      const std::size_t oldMessages = layout.oldNotices ? 2 : 0;
      EXPECT_EQ(board.readFile(BoardFile::Headers).size(),
                (oldMessages + 22 + 2) * testing::EmailHdr::kRecord);
    }
  }
}

struct EarlyFailure {
  const char* what;
  std::function<void(const BoardFixture&, const BoardPlan&)> breakBoard;
  RunStop stop;
  int exitStatus;
  const char* report;
};

void removeDir(const BoardFixture& board, BoardDir dir) {
  std::filesystem::remove_all(board.path(dir));
}

const EarlyFailure kEarlyFailures[] = {
    {"no TIERLING.CFG",
     [](const BoardFixture& board, const BoardPlan&) {
       std::filesystem::remove(board.path(BoardFile::Configuration));
     },
     RunStop::Configuration, 53, "File not found in module TIERLING at address 0002:0101"},
    {"a configuration of three lines",
     [](const BoardFixture& board, const BoardPlan& plan) {
       std::vector<std::string> lines = board.configurationLines(plan);
       lines.resize(3);
       board.writeConfiguration(lines);
     },
     RunStop::Configuration, 62, "Input past end of file in module TIERLING at address 0002:0301"},
    {"a level of 40000",
     [](const BoardFixture& board, const BoardPlan& plan) {
       std::vector<std::string> lines = board.configurationLines(plan);
       lines[3] = "40000";
       board.writeConfiguration(lines);
     },
     RunStop::Configuration, 6, "Overflow in module TIERLING at address 0002:0201"},
    {"no LOGS directory",
     [](const BoardFixture& board, const BoardPlan&) { removeDir(board, BoardDir::Logs); },
     RunStop::BeforeWriting, 76, "Path not found in module TIERLING at address 0006:0102"},
    {"no misc directory",
     [](const BoardFixture& board, const BoardPlan&) { removeDir(board, BoardDir::Misc); },
     RunStop::BeforeWriting, 76, "Path not found in module TIERLING at address 0007:0104"},
    {"no msgs directory",
     [](const BoardFixture& board, const BoardPlan&) { removeDir(board, BoardDir::Msgs); },
     RunStop::BeforeWriting, 76, "Path not found in module TIERLING at address 0008:0104"},
    {"no hdrsup.dat",
     [](const BoardFixture& board, const BoardPlan&) {
       std::filesystem::remove(board.path(BoardFile::HeaderTemplate));
     },
     RunStop::BeforeWriting, 53, "File not found in module TIERLING at address 0008:0105"},
    {"no emailsup.dat",
     [](const BoardFixture& board, const BoardPlan&) {
       std::filesystem::remove(board.path(BoardFile::TextTemplate));
     },
     RunStop::BeforeWriting, 53, "File not found in module TIERLING at address 0008:0105"},
    {"a rank's level of 300",
     [](const BoardFixture& board, const BoardPlan& plan) {
       std::vector<std::string> lines = board.configurationLines(plan);
       lines[9] = "300";  // Poster's level
       board.writeConfiguration(lines);
     },
     RunStop::BeforeWriting, 5, "Illegal function call in module TIERLING at address 0005:0204"},
    {"RANKLOG.TXT is a directory",
     [](const BoardFixture& board, const BoardPlan&) {
       std::filesystem::remove(board.path(BoardFile::Log));
       std::filesystem::create_directory(board.path(BoardFile::Log));
     },
     RunStop::BeforeWriting, 75, "Path/File access error in module TIERLING at address 0006:0102"},
    {"promoted.ans is a directory",
     [](const BoardFixture& board, const BoardPlan&) {
       std::filesystem::remove(board.path(BoardFile::Bulletin));
       std::filesystem::create_directory(board.path(BoardFile::Bulletin));
     },
     RunStop::BeforeWriting, 75, "Path/File access error in module TIERLING at address 0007:0104"},
    {"hdrsup.dat is a directory",
     [](const BoardFixture& board, const BoardPlan&) {
       std::filesystem::remove(board.path(BoardFile::HeaderTemplate));
       std::filesystem::create_directory(board.path(BoardFile::HeaderTemplate));
     },
     RunStop::BeforeWriting, 75, "Path/File access error in module TIERLING at address 0008:0105"},
    {"email.dat is a directory",
     [](const BoardFixture& board, const BoardPlan&) {
       std::filesystem::remove(board.path(BoardFile::Texts));
       std::filesystem::create_directory(board.path(BoardFile::Texts));
     },
     RunStop::BeforeWriting, 75, "Path/File access error in module TIERLING at address 0008:0104"},
};

// Each failure ends the run with the report of the stage it belongs to. One
// in the configuration or the load stops the run there; one that a later
// stage would meet is found by the check before writing, so the run stops
// with that stage's report and leaves every file as it was.
TEST(BinaryRunTest, FailuresStopTheRunWhereTheyHappen) {
  for (const BoardLayout& layout : {kLayouts[0], kLayouts[2], kLayouts[5]}) {
    for (const EarlyFailure& failure : kEarlyFailures) {
      SCOPED_TRACE(describe(layout) + ": " + failure.what);
      ScratchDir dir;
      const BoardFixture board(dir.path(), layout);
      const BoardPlan plan = fullBoard();
      board.build(plan);
      failure.breakBoard(board, plan);
      testing::checkBinaryRun(board, plan, {failure.stop, failure.exitStatus, failure.report});
    }
  }
}

// The standard-error line after a failure names what it is about and the
// system's reason: a file as the board names it and as the host found it, a
// configuration line with what it holds, a file another program has locked.
TEST(BinaryRunTest, StandardErrorSaysWhatFailedAndWhere) {
  struct Case {
    const char* what;
    std::function<void(const BoardFixture&, const BoardPlan&)> breakBoard;
    RunExpectation expected;
  };
  const Case cases[] = {
      {"no LOGS directory",
       [](const BoardFixture& board, const BoardPlan&) { removeDir(board, BoardDir::Logs); },
       {RunStop::BeforeWriting,
        76,
        "Path not found in module TIERLING at address 0006:0102",
        {},
        "tierling: bbs\\sys\\LOGS\\RANKLOG.TXT (<board>/bbs/sys/LOGS/RANKLOG.TXT): Path not found: "
        "No such file or directory"}},
      {"no data directory",
       [](const BoardFixture& board, const BoardPlan&) { removeDir(board, BoardDir::Data); },
       {RunStop::Load,
        76,
        "Path not found in module TIERLING at address 0003:0105",
        {},
        "tierling: bbs\\data\\users.dat (<board>/bbs/data/users.dat): Path not found: No such "
        "file or directory"}},
      {"a level of 40000",
       [](const BoardFixture& board, const BoardPlan& plan) {
         std::vector<std::string> lines = board.configurationLines(plan);
         lines[4] = "40000";
         board.writeConfiguration(lines);
       },
       {RunStop::Configuration,
        6,
        "Overflow in module TIERLING at address 0002:0201",
        {},
        "tierling: TIERLING.CFG line 5: Overflow: 40000"}},
      {"a minimum with a mark it does not satisfy",
       [](const BoardFixture& board, const BoardPlan& plan) {
         std::vector<std::string> lines = board.configurationLines(plan);
         lines[7] = "1.5%";
         board.writeConfiguration(lines);
       },
       {RunStop::Configuration,
        13,
        "Type mismatch in module TIERLING at address 0002:0203",
        {},
        "tierling: TIERLING.CFG line 8: Type mismatch: 1.5%"}},
      {"a configuration of three lines",
       [](const BoardFixture& board, const BoardPlan& plan) {
         std::vector<std::string> lines = board.configurationLines(plan);
         lines.resize(3);
         board.writeConfiguration(lines);
       },
       {RunStop::Configuration,
        62,
        "Input past end of file in module TIERLING at address 0002:0301",
        {},
        "tierling: TIERLING.CFG: Input past end of file: 3 lines, and a configuration needs at "
        "least 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const BoardFixture board(dir.path(), BoardLayout{NameCase::AsProgramNames, '\\', true});
    const BoardPlan plan = fullBoard();
    board.build(plan);
    c.breakBoard(board, plan);
    testing::checkBinaryRun(board, plan, c.expected);
  }
}

// The quoted paths of the file calls in an strace log that are not the
// system's own (absolute) ones: what the program looked up on the board.
// The exec that starts the program names its arguments, not files.
std::vector<std::string> boardPathsIn(const std::string& trace) {
  std::vector<std::string> paths;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("execve(") != std::string::npos) continue;
    // Each quoted text: strace escapes a quote inside one with a backslash.
    for (std::size_t open = line.find('"'); open != std::string::npos;) {
      std::size_t close = open + 1;
      while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
      const std::string path = line.substr(open + 1, close - open - 1);
      if (!path.empty() && path[0] != '/') paths.push_back(path);
      open = close < line.size() ? line.find('"', close + 1) : std::string::npos;
    }
  }
  return paths;
}

// Each argument form answers at once and looks up no file of the board,
// which stays byte for byte as it was; with no argument the run is made.
TEST(BinaryRunTest, ArgumentFormsOpenNothing) {
  struct Form {
    const char* program;
    std::vector<std::string> arguments;
    int status;
    const char* output;  // the start of standard output
    const char* errors;  // the start of standard error
  };
  const std::string version = std::string("tierling ") + TIERLING_VERSION + "\n";
  const Form forms[] = {
      {TIERLING_BINARY, {"--help"}, 0, "usage: tierling [", ""},
      {TIERLING_BINARY, {"-h"}, 0, "usage: tierling [", ""},
      {TIERLING_BINARY, {"--version"}, 0, version.c_str(), ""},
      {TIERLING_BINARY, {"-V"}, 0, version.c_str(), ""},
      {TIERLING_BINARY, {"--run"}, 2, "", "tierling: unknown option '--run'\nusage: tierling ["},
      {TIERLING_BINARY,
       {"TIERLING.CFG"},
       2,
       "",
       "tierling: unexpected argument 'TIERLING.CFG'\nusage: tierling ["},
      {TIERLING_BINARY,
       {"-h", "-V"},
       2,
       "",
       "tierling: '-h' takes no other argument ('-V')\nusage: tierling ["},
      {TIERLING_PREVIEW_BINARY, {"--help"}, 0, "usage: tierling-preview [", ""},
      {TIERLING_PREVIEW_BINARY, {"-V"}, 0, "tierling-preview (tierling) ", ""},
      {TIERLING_PREVIEW_BINARY,
       {"-x"},
       2,
       "",
       "tierling-preview: unknown option '-x'\nusage: tierling-preview ["},
  };
  ScratchDir dir;
  dir.makeDir("board");
  const BoardFixture board(dir.at("board"));
  board.build(fullBoard());
  const testing::TreeSnapshot before = testing::snapshotTree(board.root());
  for (const Form& form : forms) {
    std::string described = form.program;
    for (const std::string& argument : form.arguments) described += " " + argument;
    SCOPED_TRACE(described);
    BinaryOptions options;
    options.arguments = {"-f", "-qq", "-e", "trace=%file", "-o", dir.at("trace.txt")};
    for (const std::string& word : testing::targetCommand(form.program)) {
      options.arguments.push_back(word);
    }
    options.arguments.insert(options.arguments.end(), form.arguments.begin(), form.arguments.end());
    const testing::BinaryRun run = testing::runProgram("strace", board.root(), options);
    EXPECT_EQ(run.exitStatus, form.status);
    EXPECT_TRUE(run.output.starts_with(form.output)) << run.output;
    EXPECT_EQ(run.output.empty(), std::string_view(form.output).empty());
    EXPECT_TRUE(run.errors.starts_with(form.errors)) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), form.status == 2 ? 2 : 0);
    EXPECT_EQ(boardPathsIn(dir.readFile("trace.txt")), std::vector<std::string>{});
    EXPECT_TRUE(testing::untouched(before, testing::snapshotTree(board.root())));
  }
  // Without an argument the same strace sees the run look the board up.
  BinaryOptions run;
  run.arguments = {"-f", "-qq", "-e", "trace=%file", "-o", dir.at("trace.txt")};
  for (const std::string& word : testing::targetCommand(TIERLING_BINARY)) {
    run.arguments.push_back(word);
  }
  EXPECT_EQ(testing::runProgram("strace", board.root(), run).exitStatus, 0);
  EXPECT_NE(boardPathsIn(dir.readFile("trace.txt")), std::vector<std::string>{});
}

// One user, record 2, due a promotion; the user file cut to `length` bytes.
// Below 734 bytes there is no record to count; from 734 to 2300 the last
// user is record 0 and to 3867 record 1, so no user record is read, and
// record 1's title is written only into a file that holds all of its field
// (1813 bytes on); at 3868 the 734 bytes of record 2 hold its four fields.
BoardPlan cutBoard(std::size_t length) {
  BoardPlan plan;
  plan.ranks = {{"Lurker", 15, 5}, {"Member", 25, 40}, {"Poster", 35, 120}};
  plan.recordOneTitle = "Sysop";
  if (length >= 3868) plan.users = {{"Ada Byron", 130, 20, "Member", 3, 35}};
  return plan;
}

RunExpectation cutBoardEnd(std::size_t length) {
  if (length <= 733) {
    return {RunStop::Load, 9, "Subscript out of range in module TIERLING at address 0003:0304"};
  }
  return {};
}

// Every length from an empty file to the first one with a user record, each
// through the built program; several boards run side by side.
TEST(BinaryRunTest, EveryUserFileLengthUpToTheFirstUserRecord) {
  constexpr std::size_t kLongest = 3868;
  constexpr std::size_t kSideBySide = 8;
  const std::string image = testing::userFileBytes(cutBoard(kLongest));
  ScratchDir dir;
  std::vector<std::unique_ptr<BoardFixture>> boards;
  std::vector<std::string> oldLogs;
  for (std::size_t k = 0; k < kSideBySide; ++k) {
    dir.makeDir("board" + std::to_string(k));
    boards.push_back(std::make_unique<BoardFixture>(
        dir.at("board" + std::to_string(k)), BoardLayout{NameCase::AsProgramNames, '\\', true}));
    boards.back()->build(cutBoard(0));
    oldLogs.push_back(boards.back()->readFile(BoardFile::Log));
  }
  for (std::size_t first = 0; first <= kLongest && !::testing::Test::HasFailure();
       first += kSideBySide) {
    std::vector<std::unique_ptr<testing::RunCheck>> runs;
    for (std::size_t k = 0; k < kSideBySide && first + k <= kLongest; ++k) {
      const std::size_t length = first + k;
      boards[k]->writeFile(BoardFile::Users, image.substr(0, length));
      boards[k]->writeFile(BoardFile::Log, oldLogs[k]);
      runs.push_back(std::make_unique<testing::RunCheck>(TIERLING_BINARY, *boards[k],
                                                         cutBoard(length), cutBoardEnd(length)));
    }
    for (std::size_t k = 0; k < runs.size(); ++k) {
      SCOPED_TRACE("USERS.DAT of " + std::to_string(first + k) + " bytes");
      runs[k]->finish();
    }
  }
}

}  // namespace
}  // namespace tierling

// One run at a time, through the built programs: a lock of any kind that
// another program holds on USERS.DAT stops a run before it reads the file,
// one on the message base stops it before it writes anything, and two runs
// started together never write the same thing twice.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "testing/board_fixture.h"
#include "testing/lock_holder.h"
#include "testing/scratch_dir.h"

namespace tierling {
namespace {

using testing::BoardFile;
using testing::BoardFixture;
using testing::BoardLayout;
using testing::BoardPlan;
using testing::LockHolder;
using testing::LockKind;
using testing::NameCase;
using testing::RunStop;
using testing::ScratchDir;

constexpr std::size_t kHeaderSize = 326;
constexpr std::size_t kTextSize = 355;
constexpr const char* kInUse = "Permission denied: in use: another program holds a lock on it";

const BoardLayout kLayout{NameCase::AsProgramNames, '\\', true};

BoardPlan smallBoard() {
  BoardPlan plan;
  plan.ranks = {{"Lurker", 15, 5}, {"Member", 25, 40}, {"Poster", 35, 120}};
  plan.recordOneTitle = "Sysop";
  plan.users = {{"Ada Byron", 130, 20, "Member", 3, 35}, {"Ned Newbie", 7, 5, "", 1, 15}};
  return plan;
}

// `count` users, every one of them promoted to Member: a run long enough
// for two started together to overlap.
BoardPlan crowdedBoard(int count) {
  BoardPlan plan;
  plan.ranks = {{"Lurker", 15, 5}, {"Member", 25, 40}};
  plan.recordOneTitle = "Sysop";
  for (int k = 0; k < count; ++k) {
    plan.users.push_back({"Caller " + std::to_string(k), 50, 10, "Lurker", 2, 25});
  }
  return plan;
}

TEST(LockRunTest, UserFileHeldByAnotherProgramStopsTheRunBeforeItIsRead) {
  for (const LockKind kind : testing::kLockKinds) {
    SCOPED_TRACE(testing::lockKindName(kind));
    ScratchDir dir;
    const BoardFixture board(dir.path(), kLayout);
    const BoardPlan plan = smallBoard();
    board.build(plan);
    const LockHolder other(board.path(BoardFile::Users), kind);
    testing::checkBinaryRun(
        board, plan,
        {RunStop::Load,
         70,
         "Permission denied in module TIERLING at address 0003:0105",
         {},
         "tierling: bbs\\data\\users.dat (<board>/bbs/data/users.dat): " + std::string(kInUse)});
  }
}

TEST(LockRunTest, MessageBaseHeldByAnotherProgramStopsTheRunBeforeItWrites) {
  for (const LockKind kind : testing::kLockKinds) {
    SCOPED_TRACE(testing::lockKindName(kind));
    ScratchDir dir;
    const BoardFixture board(dir.path(), kLayout);
    const BoardPlan plan = smallBoard();
    board.build(plan);
    const LockHolder other(board.path(BoardFile::Texts), kind);
    testing::checkBinaryRun(
        board, plan,
        {RunStop::BeforeWriting,
         70,
         "Permission denied in module TIERLING at address 0008:0104",
         {},
         "tierling: bbs\\sys\\msgs\\email.dat (<board>/bbs/sys/msgs/email.dat): " +
             std::string(kInUse)});
  }
}

// The preview holds nothing and tells: on USERS.DAT held elsewhere it stops
// as a run would; on email.dat it warns of the run's stop.
TEST(LockRunTest, PreviewTellsOfFilesHeldByAnotherProgram) {
  ScratchDir dir;
  const BoardFixture board(dir.path(), kLayout);
  board.build(smallBoard());
  {
    const LockHolder other(board.path(BoardFile::Users), LockKind::ProcessRecord);
    const testing::BinaryRun run = testing::runProgram(TIERLING_PREVIEW_BINARY, board.root());
    EXPECT_EQ(run.exitStatus, 70);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(run.errors.starts_with(
        "Permission denied in module TIERLING at address 0003:0105\ntierling-preview: "))
        << run.errors;
  }
  const LockHolder other(board.path(BoardFile::Texts), LockKind::WholeFile);
  const testing::BinaryRun run = testing::runProgram(TIERLING_PREVIEW_BINARY, board.root());
  EXPECT_EQ(run.exitStatus, 3);
  const std::string warning =
      "TIERLING.CFG line 2: a run stops before it writes anything, with \"Permission denied in "
      "module TIERLING at address 0008:0104\": bbs\\sys\\msgs\\email.dat (" +
      std::filesystem::canonical(board.root()).string() + "/bbs/sys/msgs/email.dat): " + kInUse;
  EXPECT_NE(run.output.find("\nWarning: " + warning + "\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.errors, "tierling-preview: warning: " + warning + "\n");
}

std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// Two runs started at the same moment, many times over: the one that gets
// USERS.DAT first does the work; the other is stopped by its lock or, if it
// comes after the first has ended, finds nothing to do. Each message is
// sent once and each promotion logged once.
TEST(LockRunTest, TwoRunsStartedTogetherWriteNothingTwice) {
  constexpr int kRounds = 25;
  constexpr int kUsers = 400;
  const BoardPlan plan = crowdedBoard(kUsers);
  int stopped = 0;
  for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir;
    const BoardFixture board(dir.path(), BoardLayout{NameCase::AsProgramNames, '/', false});
    board.build(plan);
    const std::string users = board.readFile(BoardFile::Users);
    testing::StartedProgram first(TIERLING_BINARY, board.root());
    testing::StartedProgram second(TIERLING_BINARY, board.root());
    const testing::BinaryRun runs[] = {first.finish(), second.finish()};
    for (const testing::BinaryRun& run : runs) {
      EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 70) << run.output << run.errors;
      if (run.exitStatus != 70) continue;
      ++stopped;
      EXPECT_EQ(run.output, testing::expectedOutput(
                                RunStop::Load, true,
                                "Permission denied in module TIERLING at address 0003:0105"));
      EXPECT_NE(run.errors.find(kInUse), std::string::npos) << run.errors;
    }
    EXPECT_TRUE(runs[0].exitStatus == 0 || runs[1].exitStatus == 0);
    EXPECT_EQ(board.readFile(BoardFile::Users), testing::expectedUserFile(users, plan));
    EXPECT_EQ(board.readFile(BoardFile::Headers).size(), kUsers * kHeaderSize);
    EXPECT_EQ(board.readFile(BoardFile::Texts).size(), kUsers * kTextSize);
    const std::string log = board.readFile(BoardFile::Log);
    EXPECT_EQ(countOf(log, " was promoted to a "), static_cast<std::size_t>(kUsers));
    EXPECT_EQ(countOf(log, "Caller 7 was promoted"), 1u);
  }
  // How often the second run came while the first held the file.
  ::testing::Test::RecordProperty("stopped", stopped);
  std::cout << stopped << " of " << kRounds << " second runs were stopped by the lock\n";
}

}  // namespace
}  // namespace tierling

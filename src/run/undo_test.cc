#include "run/undo.h"

#include <gtest/gtest.h>

#include <string>

#include "journal/journal_files.h"
#include "testing/fake_terminal.h"
#include "testing/journal_scene.h"
#include "testing/memory_file_system.h"
#include "testing/record_layout.h"

namespace tierling {
namespace {

using testing::FakeTerminal;
using testing::JournalScene;
using testing::MemoryFileSystem;

// The scene's board as the run left it, with its journal in `state`.
class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override { lay(testing::journalScene(), JournalState::Complete); }

  void lay(JournalScene scene, JournalState state) {
    scene_ = std::move(scene);
    files_ = std::make_unique<MemoryFileSystem>();
    for (const auto& [path, bytes] : scene_.after) files_->addFile(path, bytes);
    scene_.journal.state = state;
    files_->addFile("TIERLING.UND", encodeJournal(scene_.journal));
  }

  // The board's files, without the journal.
  MemoryFileSystem::Files board() const {
    MemoryFileSystem::Files files = files_->files();
    files.erase("tierling.und");
    files.erase("tierling.unx");
    return files;
  }

  JournalState journalState() const {
    return decodeJournal(files_->contents("TIERLING.UND")).journal->state;
  }

  JournalScene scene_;
  std::unique_ptr<MemoryFileSystem> files_;
  FakeTerminal terminal_;
};

TEST_F(UndoTest, TakesBackTheRunAndMarksTheJournal) {
  EXPECT_EQ(runUndo(*files_, terminal_), 0);
  EXPECT_EQ(board(), scene_.before);
  EXPECT_EQ(journalState(), JournalState::Undone);
  EXPECT_EQ(terminal_.output,
            "tierling: taking back the run of 03-09-2024 at 02:30:16\n"
            "tierling: bbs/msgs/email.hdr: back to its old 652 bytes (2 records taken out)\n"
            "tierling: bbs/msgs/email.dat: back to its old 710 bytes (2 records taken out)\n"
            "tierling: bbs/misc/promoted.ans: its old content (2013 bytes)\n"
            "tierling: bbs/logs/ranklog.txt: back to its old 101 bytes\n"
            "tierling: bbs/data/users.dat: levels and titles in 3 records\n"
            "tierling: the board is as it was before that run\n");
  EXPECT_EQ(terminal_.errors, "");
  // The journal is marked last, after every board file is flushed.
  EXPECT_EQ(files_->changes().back(), "flush tierling.und");
}

// A run under way holds USERS.DAT's lock: the undo stops before it changes anything.
TEST_F(UndoTest, UndoTakesTheRunsLock) {
  files_->lockElsewhere("bbs\\data\\users.dat");
  EXPECT_EQ(runUndo(*files_, terminal_), 70);
  EXPECT_EQ(board(), scene_.after);
  EXPECT_EQ(journalState(), JournalState::Complete);
  EXPECT_TRUE(
      terminal_.output.starts_with("\nPermission denied in module TIERLING at address 000C:0105\n"))
      << terminal_.output;
  EXPECT_EQ(terminal_.errors, "tierling: bbs/data/users.dat: Permission denied: in use\n");
}

TEST_F(UndoTest, SecondUndoChangesNothing) {
  ASSERT_EQ(runUndo(*files_, terminal_), 0);
  const std::size_t changes = files_->changes().size();
  FakeTerminal again;
  EXPECT_EQ(runUndo(*files_, again), 0);
  EXPECT_EQ(files_->changes().size(), changes);
  EXPECT_EQ(again.output, "");
  EXPECT_EQ(
      again.errors,
      "tierling: nothing to undo: the run of 03-09-2024 at 02:30:16 was taken back already\n");
}

TEST_F(UndoTest, NoJournalIsNothingToUndo) {
  files_->remove("tierling.und");
  EXPECT_EQ(runUndo(*files_, terminal_), 0);
  EXPECT_TRUE(files_->changes().back().starts_with("remove"));
  EXPECT_EQ(board(), scene_.after);
  EXPECT_EQ(terminal_.errors, "tierling: nothing to undo: there is no TIERLING.UND here\n");
}

TEST_F(UndoTest, TornJournalIsSetAside) {
  files_->addFile("TIERLING.UND", encodeJournal(scene_.journal).substr(0, 40));
  EXPECT_EQ(runUndo(*files_, terminal_), 0);
  EXPECT_EQ(board(), scene_.after);
  EXPECT_FALSE(files_->isFile("TIERLING.UND"));
  EXPECT_EQ(files_->contents("TIERLING.UNX").size(), 40u);
  EXPECT_EQ(terminal_.errors,
            "tierling: tierling.und is torn (it is cut short): its run was stopped while writing "
            "it, before it changed any board file; set aside as tierling.unx\n"
            "tierling: nothing to undo\n");
}

TEST_F(UndoTest, WhatChangedSinceIsLeftAloneAndTheStatusSaysSo) {
  MemoryFileSystem::Files after = scene_.after;
  const std::size_t title = 3 * testing::UsersDat::kRecord + testing::UsersDat::kTitle + 1;
  after[testing::kSceneUsers][title] = '#';
  files_->addFile(testing::kSceneUsers, after[testing::kSceneUsers]);
  EXPECT_EQ(runUndo(*files_, terminal_), kExitPartialUndo);
  EXPECT_EQ(terminal_.errors,
            "tierling: left alone: bbs/data/users.dat: record 3 (Bob Baud): its title has "
            "changed since the run\n"
            "tierling: the run is taken back only in part: what is named above was changed "
            "since, and is left as it is\n");
  EXPECT_EQ(journalState(), JournalState::Undone);
  EXPECT_EQ(board().at(testing::kSceneLog), scene_.before.at(testing::kSceneLog));
}

TEST_F(UndoTest, RunFindsAnUnfinishedJournalAndTakesItBackFirst) {
  lay(testing::journalScene(), JournalState::Unfinished);
  Stage stage = Stage::Start;
  EXPECT_EQ(rollBackEarlierRun(*files_, terminal_, stage), "tierling.und");
  EXPECT_EQ(stage, Stage::Rollback);
  EXPECT_EQ(board(), scene_.before);
  EXPECT_EQ(journalState(), JournalState::Undone);
  EXPECT_TRUE(terminal_.errors.starts_with(
      "tierling: the run of 03-09-2024 at 02:30:16 did not finish: putting the board back as it "
      "was before it\n"
      "tierling: bbs/msgs/email.hdr: back to its old 652 bytes"))
      << terminal_.errors;
  EXPECT_EQ(terminal_.output, "");
}

TEST_F(UndoTest, RunLeavesACompleteOrUndoneJournalAlone) {
  for (const JournalState state : {JournalState::Complete, JournalState::Undone}) {
    lay(testing::journalScene(), state);
    Stage stage = Stage::Start;
    EXPECT_TRUE(rollBackEarlierRun(*files_, terminal_, stage).has_value());
    EXPECT_TRUE(files_->changes().empty());
  }
  EXPECT_EQ(terminal_.errors, "");
}

TEST_F(UndoTest, RunStopsWhereTheRollbackLeavesSomethingAlone) {
  lay(testing::journalScene(), JournalState::Unfinished);
  files_->addFile(testing::kSceneTexts, scene_.after.at(testing::kSceneTexts) + "later mail");
  Stage stage = Stage::Start;
  EXPECT_FALSE(rollBackEarlierRun(*files_, terminal_, stage).has_value());
  EXPECT_TRUE(terminal_.errors.ends_with(
      "tierling: left alone: bbs/msgs/email.dat: mail was added after the run\n"
      "tierling: the board could be put back only in part: what is named above was changed "
      "since; this run stops here and writes nothing\n"))
      << terminal_.errors;
  EXPECT_EQ(board().at(testing::kSceneUsers), scene_.before.at(testing::kSceneUsers));
  EXPECT_EQ(journalState(), JournalState::Undone);
}

TEST_F(UndoTest, RunSetsATornJournalAsideAndGoesOn) {
  files_->addFile("TIERLING.UND", "TIERLING UNDO");
  Stage stage = Stage::Start;
  EXPECT_TRUE(rollBackEarlierRun(*files_, terminal_, stage).has_value());
  EXPECT_TRUE(files_->isFile("TIERLING.UNX"));
  EXPECT_EQ(terminal_.errors,
            "tierling: tierling.und is torn (it is shorter than its header): its run was stopped "
            "while writing it, before it changed any board file; set aside as tierling.unx\n");
}

}  // namespace
}  // namespace tierling

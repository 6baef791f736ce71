/*
 * Calls runUndo and rollBackEarlierRun on a board held in memory, then compares the files, the
 * journal's state and the messages with what is expected. The fixture lays the scene's files as
 * the run left them, with the encoded journal beside them. A test may first change a file or the
 * journal, then makes its call and holds the board against the scene's before or after files. The
 * journal is left out of that comparison and is looked at by itself. Laying the scene again
 * replaces the file system but not the terminal, whose text runs on.
 */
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
    // Start from a new file system, so that nothing an earlier lay or call left behind can count
    // in a test that lays the scene twice.
    testing::placeScene(scene_.after, *files_, scene_.journal);
    // Set before encoding, because the encoded bytes carry the state.
    scene_.journal.state = state;
    files_->addFile("TIERLING.UND", encodeJournal(scene_.journal));
  }

  // The board's files, without the journal.
  MemoryFileSystem::Files board() const {
    MemoryFileSystem::Files files = files_->files();
    // The snapshot's keys are in lower case, although the journal is added as TIERLING.UND:
    // erasing the name in capitals would leave the journal in and spoil the comparison. Erasing a
    // name that is not there does nothing.
    files.erase("tierling.und");
    files.erase("tierling.unx");
    return files;
  }

  // Reads the decoded journal without asking whether there is one, so it may be called only where
  // a whole journal lies under that name. The tests with a torn journal look at the files instead.
  JournalState journalState() const {
    return decodeJournal(files_->contents("TIERLING.UND")).journal->state;
  }

  // Holds the expected files, before and after, and the journal as last laid; several tests edit
  // that journal and encode it again to lay a variant.
  JournalScene scene_;
  std::unique_ptr<MemoryFileSystem> files_;
  FakeTerminal terminal_;
};

TEST_F(UndoTest, TakesBackTheRunAndMarksTheJournal) {
  EXPECT_EQ(runUndo(*files_, terminal_), 0);
  EXPECT_EQ(board(), scene_.before);
  EXPECT_EQ(journalState(), JournalState::Undone);
  // An undo that was asked for reports its steps on the output; a rollback ahead of a run reports
  // the same steps on errors.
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
  // Still complete, not undone, so an undo made once the lock is gone can take the run back.
  EXPECT_EQ(journalState(), JournalState::Complete);
  EXPECT_TRUE(
      terminal_.output.starts_with("\nPermission denied in module TIERLING at address 000C:0105\n"))
      << terminal_.output;
  EXPECT_EQ(terminal_.errors, "tierling: bbs\\data\\users.dat: Permission denied: in use\n");
}

TEST_F(UndoTest, SecondUndoChangesNothing) {
  ASSERT_EQ(runUndo(*files_, terminal_), 0);
  // Changes are counted because they include flushes, which a comparison of the files' bytes would
  // not show.
  const std::size_t changes = files_->changes().size();
  // A terminal of its own, since the first undo's lines are still in terminal_.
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
  // The test's own remove is itself recorded as a change; that it is still the last one shows the
  // undo made none after it.
  EXPECT_TRUE(files_->changes().back().starts_with("remove"));
  EXPECT_EQ(board(), scene_.after);
  EXPECT_EQ(terminal_.errors, "tierling: nothing to undo: there is no TIERLING.UND here\n");
}

TEST_F(UndoTest, TornJournalIsSetAside) {
  // The first 40 bytes of a good journal, as if its writing had stopped there. The journal says
  // Complete, but being cut short decides the matter.
  files_->addFile("TIERLING.UND", encodeJournal(scene_.journal).substr(0, 40));
  EXPECT_EQ(runUndo(*files_, terminal_), 0);
  // Nothing is taken back: the files stay as the run left them in the scene, because a torn
  // journal gives nothing to go by.
  EXPECT_EQ(board(), scene_.after);
  EXPECT_FALSE(files_->isFile("TIERLING.UND"));
  EXPECT_EQ(files_->contents("TIERLING.UNX").size(), 40u);
  EXPECT_EQ(terminal_.errors,
            "tierling: TIERLING.UND (tierling.und) is torn (it is cut short): its run was stopped "
            "while writing it, before it changed any board file; set aside as TIERLING.UNX\n"
            "tierling: nothing to undo\n");
}

TEST_F(UndoTest, WhatChangedSinceIsLeftAloneAndTheStatusSaysSo) {
  MemoryFileSystem::Files after = scene_.after;
  // Records count from 0 here, so record 3 begins at 3 * kRecord; the + 1 lands one byte past the
  // start of its title field, and that single byte is enough to count as a change.
  const std::size_t title = 3 * testing::UsersDat::kRecord + testing::UsersDat::kTitle + 1;
  after[testing::kSceneUsers][title] = '#';
  files_->addFile(testing::kSceneUsers, after[testing::kSceneUsers]);
  EXPECT_EQ(runUndo(*files_, terminal_), kExitPartialUndo);
  EXPECT_EQ(terminal_.errors,
            "tierling: left alone: bbs/data/users.dat: record 3 (Bob Baud): its title has "
            "changed since the run\n"
            "tierling: the run is taken back only in part: what is named above was changed "
            "since, and is left as it is\n");
  // Marked undone although one title was left, so a further undo finds nothing to do and does not
  // try that record again.
  EXPECT_EQ(journalState(), JournalState::Undone);
  // One refused record does not hold up the rest: the log is back to its old content.
  EXPECT_EQ(board().at(testing::kSceneLog), scene_.before.at(testing::kSceneLog));
}

TEST_F(UndoTest, RunFindsAnUnfinishedJournalAndTakesItBackFirst) {
  lay(testing::journalScene(), JournalState::Unfinished);
  Stage stage = Stage::Start;
  // The result is the run number from the journal, which the rollback hands on even though that
  // run has just been taken back.
  EXPECT_EQ(rollBackEarlierRun(*files_, terminal_, stage), scene_.journal.runNumber);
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
    // Counted after lay, which puts in a new file system on each pass.
    const std::size_t changes = files_->changes().size();
    Stage stage = Stage::Start;
    EXPECT_EQ(rollBackEarlierRun(*files_, terminal_, stage), scene_.journal.runNumber);
    EXPECT_EQ(files_->changes().size(), changes);
  }
  // Both passes share terminal_, so this one check covers the two states.
  EXPECT_EQ(terminal_.errors, "");
}

TEST_F(UndoTest, RunStopsWhereTheRollbackLeavesSomethingAlone) {
  lay(testing::journalScene(), JournalState::Unfinished);
  // Text added at the end makes email.dat longer than the run left it, which the rollback reads as
  // later mail and does not cut off.
  files_->addFile(testing::kSceneTexts, scene_.after.at(testing::kSceneTexts) + "later mail");
  Stage stage = Stage::Start;
  // An empty result is what stops the run; a journal set aside gives 0 instead, which lets it go
  // on.
  EXPECT_FALSE(rollBackEarlierRun(*files_, terminal_, stage).has_value());
  EXPECT_TRUE(terminal_.errors.ends_with(
      "tierling: left alone: bbs/msgs/email.dat: mail was added after the run\n"
      "tierling: the board could be put back only in part: what is named above was changed "
      "since; this run stops here and writes nothing\n"))
      << terminal_.errors;
  // The other files are put back all the same, and the journal is marked undone.
  EXPECT_EQ(board().at(testing::kSceneUsers), scene_.before.at(testing::kSceneUsers));
  EXPECT_EQ(journalState(), JournalState::Undone);
}

TEST_F(UndoTest, RunSetsATornJournalAsideAndGoesOn) {
  files_->addFile("TIERLING.UND", "TIERLING UNDO");
  Stage stage = Stage::Start;
  EXPECT_TRUE(rollBackEarlierRun(*files_, terminal_, stage).has_value());
  EXPECT_TRUE(files_->isFile("TIERLING.UNX"));
  // Only the start and the end of the message are compared; the reason between the brackets is
  // left open.
  EXPECT_TRUE(terminal_.errors.starts_with("tierling: TIERLING.UND (tierling.und) is torn ("))
      << terminal_.errors;
  EXPECT_TRUE(terminal_.errors.ends_with(
      "): its run was stopped while writing it, before it changed any board file; set aside as "
      "TIERLING.UNX\n"))
      << terminal_.errors;
}

// A journal that is whole but beyond what a run writes was not torn by a
// kill: it is set aside with a line of its own, and the run goes on.
TEST_F(UndoTest, JournalBeyondTheLimitsIsSetAsideWithItsOwnLine) {
  scene_.journal.log.oldTail = std::string(200, 'x');
  // Moved along with the longer tail, so that the tail still ends at oldLength.
  scene_.journal.log.blockStart = scene_.journal.log.oldLength - 200;
  files_->addFile("TIERLING.UND", encodeJournal(scene_.journal));
  Stage stage = Stage::Start;
  // No run number is taken from a journal that is set aside: the result is 0, which is still a
  // value, so the run goes on.
  EXPECT_EQ(rollBackEarlierRun(*files_, terminal_, stage), 0u);
  EXPECT_TRUE(files_->isFile("TIERLING.UNX"));
  EXPECT_NE(terminal_.errors.find("holds what no run of tierling writes"), std::string::npos)
      << terminal_.errors;
  EXPECT_EQ(board(), scene_.after);
}

// A journal written in another directory (this board is a copy of that one)
// is never taken back here: an unfinished one stops the run and the undo,
// left as it is; a finished one is set aside by the run.
TEST_F(UndoTest, JournalOfAnotherBoardIsNeverTakenBack) {
  for (const JournalState state : {JournalState::Unfinished, JournalState::Complete}) {
    lay(testing::journalScene(), state);
    // Another inode and another directory name make the journal that of a different board, while
    // the files here still match what it describes.
    scene_.journal.board.directory.inode += 1000;
    scene_.journal.board.directoryName = "/srv/original";
    scene_.journal.state = state;
    const std::string journal = encodeJournal(scene_.journal);
    files_->addFile("TIERLING.UND", journal);
    FakeTerminal undo;
    // The undo refuses in both states; it is only the run below that treats a finished journal
    // otherwise than an unfinished one.
    EXPECT_EQ(runUndo(*files_, undo), 70);
    EXPECT_NE(undo.errors.find("written by a run of the board in /srv/original"), std::string::npos)
        << undo.errors;
    EXPECT_EQ(files_->contents("TIERLING.UND"), journal);
    EXPECT_EQ(board(), scene_.after);

    Stage stage = Stage::Start;
    if (state == JournalState::Unfinished) {
      // Caught by hand rather than with EXPECT_THROW, because the error's number and reason are
      // looked at too.
      try {
        rollBackEarlierRun(*files_, terminal_, stage);
        ADD_FAILURE() << "the run went on";
      } catch (const FatalError& failure) {
        EXPECT_EQ(failure.error(), RunError::PermissionDenied);
        EXPECT_NE(failure.detail().reason.find("remove TIERLING.UND here"), std::string::npos);
      }
      EXPECT_EQ(files_->contents("TIERLING.UND"), journal);
    } else {
      EXPECT_EQ(rollBackEarlierRun(*files_, terminal_, stage), 0u);
      EXPECT_TRUE(files_->isFile("TIERLING.UNX"));
    }
    EXPECT_EQ(board(), scene_.after);
  }
}

// A journal of the earlier format: the run sets a finished one aside and
// stops at an unfinished one, which the earlier program must take back.
TEST_F(UndoTest, JournalOfTheEarlierFormat) {
  for (const char state : {'C', 'X', 'U'}) {
    lay(testing::journalScene(), JournalState::Complete);
    // Encoded in the present format, then two bytes are overwritten in place: byte 16 makes it the
    // earlier format, and the state byte takes each letter in turn. U is the unfinished one; C and
    // X are set aside.
    std::string old = encodeJournal(scene_.journal);
    old[16] = 1;
    old[static_cast<std::size_t>(kJournalStateOffset)] = state;
    files_->addFile("TIERLING.UND", old);
    Stage stage = Stage::Start;
    if (state == 'U') {
      EXPECT_THROW(rollBackEarlierRun(*files_, terminal_, stage), FatalError);
      EXPECT_EQ(files_->contents("TIERLING.UND"), old);
    } else {
      EXPECT_EQ(rollBackEarlierRun(*files_, terminal_, stage), 0u);
      // Set aside byte for byte, so the earlier program's journal is not lost.
      EXPECT_EQ(files_->contents("TIERLING.UNX"), old);
    }
    EXPECT_EQ(board(), scene_.after);
  }
}

}  // namespace
}  // namespace tierling

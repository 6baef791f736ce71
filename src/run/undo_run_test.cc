// The built program taking a night back: tierling, then tierling --undo, on
// boards on disk; what someone changed in between; and a run that did not
// finish, taken back by the next one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "testing/child_process.h"
#include "testing/record_layout.h"
#include "testing/scratch_dir.h"
#include "testing/sweep_fixture.h"
#include "testing/tree_snapshot.h"

namespace tierling {
namespace {

using testing::BinaryRun;
using testing::BoardTree;
using testing::EmailDat;
using testing::EmailHdr;
using testing::ScratchDir;
using testing::UsersDat;

namespace fs = std::filesystem;

BoardTree sampleBoard() {
  return testing::readTree(std::string(TIERLING_SOURCE_DIR) + "/examples/board");
}

// The sample board with earlier mail and an old bulletin longer than the
// new one; its log already ends in an end-of-file byte 26.
BoardTree busyBoard() { return testing::sweepBoards(sampleBoard())[0].tree; }

// A board laid out in a scratch directory, and tierling run on it.
class UndoRunTest : public ::testing::Test {
 protected:
  BinaryRun tierling(const std::vector<std::string>& arguments = {}) {
    return testing::runBinary(dir_.path(), {.arguments = arguments});
  }

  BoardTree now() const { return testing::readTree(dir_.path()); }

  // The file at `path` (matched ignoring case), to change it.
  static std::string& file(BoardTree& tree, std::string_view path) {
    const std::string* found = tree.find(path);
    if (found == nullptr) {
      ADD_FAILURE() << path << " is not on the board";
      return tree.files[std::string(path)];
    }
    return const_cast<std::string&>(*found);
  }

  // Makes the board `tree`, as someone who edits its files would: what is
  // there is written over in place and what the tree lacks is removed. The
  // journal knows the board's directory and files by their identities,
  // which files and directories made anew lack.
  void write(const BoardTree& tree) {
    std::vector<fs::path> extra;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_.path())) {
      const std::string relative = fs::relative(entry.path(), dir_.path()).generic_string();
      if (entry.is_directory() ? !tree.directories.contains(relative)
                               : !tree.files.contains(relative)) {
        extra.push_back(entry.path());
      }
    }
    for (const fs::path& path : extra) fs::remove_all(path);
    testing::writeTree(dir_.path(), tree);
  }

  JournalState journalState() const {
    const BoardTree tree = now();
    const std::string* journal = tree.find(testing::kJournalFile);
    if (journal == nullptr) return JournalState::Unfinished;
    const JournalReading reading = decodeJournal(*journal);
    EXPECT_TRUE(reading.journal) << reading.why;
    return reading.journal ? reading.journal->state : JournalState::Unfinished;
  }

  ScratchDir dir_;
  BoardTree before_;
};

// A full run taken back: every board file byte for byte as before, on the
// sample board and on one with a log ending in byte 26, a longer old
// bulletin and earlier mail; then a second undo changes nothing.
TEST_F(UndoRunTest, UndoAfterAFullRunPutsEveryFileBack) {
  for (const BoardTree& board : {sampleBoard(), busyBoard()}) {
    write(board);
    before_ = board;
    const BinaryRun run = tierling();
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(journalState(), JournalState::Complete);
    EXPECT_NE(testing::withoutJournals(now()).files, before_.files);

    const BinaryRun undo = tierling({"--undo"});
    EXPECT_EQ(undo.exitStatus, 0) << undo.errors;
    EXPECT_EQ(undo.errors, "");
    EXPECT_TRUE(undo.output.starts_with("tierling: taking back the run of ")) << undo.output;
    EXPECT_TRUE(undo.output.ends_with("tierling: the board is as it was before that run\n"))
        << undo.output;
    const BoardTree undone = now();
    EXPECT_EQ(testing::withoutJournals(undone).files, before_.files);
    EXPECT_EQ(undone.directories, before_.directories);
    EXPECT_EQ(journalState(), JournalState::Undone);

    const BinaryRun again = tierling({"--undo"});
    EXPECT_EQ(again.exitStatus, 0);
    EXPECT_EQ(again.output, "");
    EXPECT_TRUE(again.errors.starts_with("tierling: nothing to undo: the run of ")) << again.errors;
    EXPECT_EQ(now().files, undone.files);
  }
}

// A user whose title was changed since is left whole, the rest goes back.
TEST_F(UndoRunTest, TitleChangedSinceIsLeftAlone) {
  write(busyBoard());
  before_ = busyBoard();
  ASSERT_EQ(tierling().exitStatus, 0);
  BoardTree changed = now();
  std::string& users = file(changed, testing::kUserFile);
  const std::size_t title = 3 * UsersDat::kRecord + UsersDat::kTitle;
  users.replace(title, 5, std::string("\4Hero", 5));
  write(changed);

  const BinaryRun undo = tierling({"--undo"});
  EXPECT_EQ(undo.exitStatus, 4);
  EXPECT_NE(undo.errors.find("left alone: "), std::string::npos) << undo.errors;
  EXPECT_NE(undo.errors.find("USERS.DAT: record 3 ("), std::string::npos) << undo.errors;
  EXPECT_NE(undo.errors.find("its title has changed since the run"), std::string::npos);
  BoardTree expected = before_;
  std::string& expectedUsers = file(expected, testing::kUserFile);
  expectedUsers.replace(3 * UsersDat::kRecord, UsersDat::kRecord, users, 3 * UsersDat::kRecord,
                        UsersDat::kRecord);
  EXPECT_EQ(testing::withoutJournals(now()).files, expected.files);
  EXPECT_EQ(journalState(), JournalState::Undone);
}

// Mail that came after the run keeps the message base as it is.
TEST_F(UndoRunTest, MailAppendedSinceKeepsTheMessageBase) {
  write(busyBoard());
  before_ = busyBoard();
  ASSERT_EQ(tierling().exitStatus, 0);
  BoardTree changed = now();
  file(changed, testing::kTextsFile) += std::string(EmailDat::kRecord, 't');
  file(changed, testing::kHeadersFile) += std::string(EmailHdr::kRecord, 'h');
  write(changed);

  const BinaryRun undo = tierling({"--undo"});
  EXPECT_EQ(undo.exitStatus, 4);
  EXPECT_NE(undo.errors.find("EMAIL.DAT: mail was added after the run"), std::string::npos)
      << undo.errors;
  BoardTree expected = before_;
  for (const std::string_view path : {testing::kTextsFile, testing::kHeadersFile}) {
    file(expected, path) = *changed.find(path);
  }
  EXPECT_EQ(testing::withoutJournals(now()).files, expected.files);
}

TEST_F(UndoRunTest, NoJournalIsNothingToUndo) {
  write(sampleBoard());
  const testing::TreeSnapshot before = testing::snapshotTree(dir_.path());
  const BinaryRun undo = tierling({"--undo"});
  EXPECT_EQ(undo.exitStatus, 0);
  EXPECT_EQ(undo.output, "");
  EXPECT_EQ(undo.errors, "tierling: nothing to undo: there is no TIERLING.UND here\n");
  EXPECT_TRUE(testing::untouched(before, testing::snapshotTree(dir_.path())));
}

// Killed while the journal was written: no board file was touched yet.
TEST_F(UndoRunTest, TornJournalIsSetAside) {
  write(sampleBoard());
  ASSERT_EQ(tierling().exitStatus, 0);
  BoardTree torn = now();
  std::string& journal = file(torn, testing::kJournalFile);
  journal.resize(journal.size() / 2);
  write(torn);
  const BinaryRun undo = tierling({"--undo"});
  EXPECT_EQ(undo.exitStatus, 0);
  EXPECT_NE(undo.errors.find("is torn (it is cut short)"), std::string::npos) << undo.errors;
  EXPECT_NE(undo.errors.find("set aside as "), std::string::npos);
  const BoardTree after = now();
  EXPECT_EQ(after.find(testing::kJournalFile), nullptr);
  ASSERT_NE(after.find(testing::kTornJournalFile), nullptr);
  EXPECT_EQ(*after.find(testing::kTornJournalFile), journal);
  EXPECT_EQ(testing::withoutJournals(after).files, testing::withoutJournals(torn).files);
}

// --quiet, for cron: nothing on standard output when all goes well, for a
// run and for --undo, in either order; a failure still gets its report.
TEST_F(UndoRunTest, QuietRunAndUndoPrintNothingUnlessTheyFail) {
  write(sampleBoard());
  const BinaryRun run = tierling({"--quiet"});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(journalState(), JournalState::Complete);
  const BinaryRun undo = tierling({"-q", "--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.errors;
  EXPECT_EQ(undo.output, "");
  EXPECT_EQ(undo.errors, "");
  EXPECT_EQ(testing::withoutJournals(now()).files, sampleBoard().files);
  fs::remove(dir_.path() + "/TIERLING.CFG");
  const BinaryRun failed = tierling({"--undo", "-q"});
  EXPECT_EQ(failed.exitStatus, 0);  // nothing to undo, said on standard error
  EXPECT_NE(failed.errors, "");
  const BinaryRun stopped = tierling({"-q"});
  EXPECT_EQ(stopped.exitStatus, 53);
  EXPECT_EQ(stopped.output, "\nFile not found in module TIERLING at address 0002:0101\n");
}

TEST_F(UndoRunTest, UndoTakesNothingAfterIt) {
  write(sampleBoard());
  const BinaryRun undo = tierling({"--undo", "now"});
  EXPECT_EQ(undo.exitStatus, 2);
  EXPECT_TRUE(undo.errors.starts_with(
      "tierling: '--undo' takes no other argument ('now')\nusage: tierling ["))
      << undo.errors;
}

// A run stopped after its first write: a full disk (here a file-size limit
// that the appended texts cross). It says how it is taken back; the undo
// does it.
TEST_F(UndoRunTest, RunStoppedByAFullDiskIsTakenBack) {
  BoardTree board = busyBoard();
  // Earlier mail up to just below the limit, so the run's texts cannot follow.
  const std::size_t limit = std::size_t{64} * 1024;
  std::string& texts = file(board, testing::kTextsFile);
  texts = std::string((limit / EmailDat::kRecord - 1) * EmailDat::kRecord, 'T');
  std::string& headers = file(board, testing::kHeadersFile);
  headers = std::string(texts.size() / EmailDat::kRecord * EmailHdr::kRecord, 'H');
  write(board);
  const BinaryRun run = testing::runBinary(dir_.path(), {.fileSizeLimit = limit});
  EXPECT_EQ(run.exitStatus, 61) << run.output << run.errors;
  EXPECT_NE(run.errors.find("tierling --undo, or the next run, takes back what it wrote"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(journalState(), JournalState::Unfinished);

  const BinaryRun undo = tierling({"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.errors;
  EXPECT_NE(undo.output.find(", which did not finish"), std::string::npos) << undo.output;
  EXPECT_EQ(testing::withoutJournals(now()).files, board.files);
}

// A run that did not finish is taken back by the next, which then runs as
// one clean run; where the taking back must leave something alone, the next
// run stops there with 4 and writes nothing more.
TEST_F(UndoRunTest, NextRunTakesBackAnUnfinishedOne) {
  write(busyBoard());
  before_ = busyBoard();
  ASSERT_EQ(tierling().exitStatus, 0);
  const BoardTree clean = now();
  // As a run killed after its last write but before its journal's mark leaves it.
  BoardTree killed = clean;
  file(killed, testing::kJournalFile)[18] = 'U';
  write(killed);
  const BinaryRun next = tierling();
  EXPECT_EQ(next.exitStatus, 0) << next.errors;
  EXPECT_NE(next.errors.find(" did not finish: putting the board back as it was before it\n"),
            std::string::npos)
      << next.errors;
  EXPECT_TRUE(testing::boardMatches(before_, testing::withoutJournals(now()),
                                    testing::withoutJournals(clean), true));
  EXPECT_EQ(journalState(), JournalState::Complete);

  file(killed, testing::kTextsFile) += std::string(EmailDat::kRecord, 't');
  write(killed);
  const BinaryRun stopped = tierling();
  EXPECT_EQ(stopped.exitStatus, 4);
  EXPECT_NE(stopped.errors.find("this run stops here and writes nothing"), std::string::npos)
      << stopped.errors;
  const BoardTree left = now();
  EXPECT_EQ(*left.find(testing::kUserFile), *before_.find(testing::kUserFile));
  EXPECT_EQ(*left.find(testing::kTextsFile), *killed.find(testing::kTextsFile));
  EXPECT_EQ(journalState(), JournalState::Undone);
}

}  // namespace
}  // namespace tierling

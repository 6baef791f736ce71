// The built program against undo journals it must not trust: one planted
// from another board, a board copied with its journal, TIERLING.UND as a
// link, a FIFO, another user's or writable by its group, and board files
// that are no files. In every case nothing outside the board changes and
// nothing hangs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "testing/child_process.h"
#include "testing/scratch_dir.h"
#include "testing/sweep_fixture.h"
#include "testing/tree_snapshot.h"

namespace tierling {
namespace {

using testing::BinaryRun;
using testing::BoardTree;
using testing::ScratchDir;

namespace fs = std::filesystem;

BoardTree sampleBoard() {
  return testing::readTree(std::string(TIERLING_SOURCE_DIR) + "/examples/board");
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Two places in one scratch directory: the board, and a place outside it
// whose files must never change.
class JournalTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(board());
    fs::create_directory(outside());
    testing::writeTree(board(), sampleBoard());
    std::ofstream(outside() + "/keep.txt") << "the sysop's own file";
    outsideBefore_ = testing::snapshotTree(outside());
  }
  void TearDown() override {
    EXPECT_TRUE(testing::untouched(outsideBefore_, testing::snapshotTree(outside())))
        << "a file outside the board changed";
  }

  std::string board() const { return dir_.path() + "/board"; }
  std::string outside() const { return dir_.path() + "/outside"; }
  std::string journal() const { return board() + "/TIERLING.UND"; }

  BinaryRun tierling(const std::string& where, const std::vector<std::string>& arguments = {}) {
    return testing::runBinary(where, {.arguments = arguments});
  }
  BinaryRun preview(const std::string& where) {
    return testing::runProgram(TIERLING_PREVIEW_BINARY, where);
  }

  // The board's journal with its state byte set so.
  void markJournal(const std::string& path, char state) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &state, 1, kJournalStateOffset), 1);
    ::close(fd);
  }

  ScratchDir dir_;
  testing::TreeSnapshot outsideBefore_;
};

// A copy of a board after its run: the copy's journal names the original's
// directory, so the copy's --undo refuses it and leaves both boards alone; a
// plain run in the copy sets a complete one aside and does its own work.
TEST_F(JournalTrustTest, CopiedBoardNeverTakesTheOriginalBack) {
  ASSERT_EQ(tierling(board()).exitStatus, 0);
  const std::string copy = dir_.path() + "/copy";
  fs::copy(board(), copy, fs::copy_options::recursive);
  const testing::TreeSnapshot original = testing::snapshotTree(board());
  const testing::TreeSnapshot copied = testing::snapshotTree(copy);

  const BinaryRun undo = tierling(copy, {"--undo"});
  EXPECT_EQ(undo.exitStatus, 70) << undo.errors;
  EXPECT_TRUE(contains(undo.errors, "copy")) << undo.errors;
  EXPECT_TRUE(testing::untouched(copied, testing::snapshotTree(copy)));

  const BinaryRun run = tierling(copy);
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_TRUE(contains(run.errors, "set aside as TIERLING.UNX")) << run.errors;
  EXPECT_TRUE(fs::exists(copy + "/TIERLING.UNX"));
  EXPECT_TRUE(testing::untouched(original, testing::snapshotTree(board())));
}

// An unfinished journal in a copy (or planted from another board) stops the
// run before it changes anything, in the copy and in the original.
TEST_F(JournalTrustTest, UnfinishedJournalOfAnotherBoardStopsTheRun) {
  ASSERT_EQ(tierling(board()).exitStatus, 0);
  markJournal(journal(), 'U');
  const std::string copy = dir_.path() + "/copy";
  fs::copy(board(), copy, fs::copy_options::recursive);
  const testing::TreeSnapshot original = testing::snapshotTree(board());
  const testing::TreeSnapshot copied = testing::snapshotTree(copy);

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--undo"}}) {
    const BinaryRun run = tierling(copy, arguments);
    EXPECT_EQ(run.exitStatus, 70) << run.errors;
    EXPECT_TRUE(contains(run.errors, "Permission denied")) << run.output;
    EXPECT_TRUE(contains(run.errors, "remove TIERLING.UND here")) << run.errors;
    EXPECT_TRUE(testing::untouched(copied, testing::snapshotTree(copy)));
    EXPECT_TRUE(testing::untouched(original, testing::snapshotTree(board())));
  }
  const BinaryRun shown = preview(copy);
  EXPECT_TRUE(contains(shown.output, "of another board")) << shown.output;

  // The same journal planted in a board of its own, not a copy: refused alike.
  const std::string planted = dir_.path() + "/planted";
  fs::create_directory(planted);
  testing::writeTree(planted, sampleBoard());
  fs::copy_file(journal(), planted + "/TIERLING.UND");
  const testing::TreeSnapshot plantedBefore = testing::snapshotTree(planted);
  const BinaryRun run = tierling(planted);
  EXPECT_EQ(run.exitStatus, 70) << run.errors;
  EXPECT_TRUE(testing::untouched(plantedBefore, testing::snapshotTree(planted)));
  EXPECT_TRUE(testing::untouched(original, testing::snapshotTree(board())));
}

// TIERLING.UND as a link is never followed: not to create its target, not to
// read or write a file elsewhere; the run, --undo and the preview stop or
// warn, and the link stays as it is.
TEST_F(JournalTrustTest, JournalThatIsALinkIsNeverFollowed) {
  const std::string target = outside() + "/made-by-root";
  for (const bool dangling : {true, false}) {
    fs::remove(journal());
    fs::create_symlink(dangling ? target : outside() + "/keep.txt", journal());
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--undo"}}) {
      const BinaryRun run = tierling(board(), arguments);
      EXPECT_EQ(run.exitStatus, 70) << run.output << run.errors;
      EXPECT_TRUE(contains(run.errors, "symbolic link")) << run.errors;
      EXPECT_TRUE(fs::is_symlink(journal()));
      EXPECT_FALSE(fs::exists(target));
    }
    const BinaryRun shown = preview(board());
    EXPECT_TRUE(contains(shown.output, "symbolic link")) << shown.output;
  }
}

// A FIFO in the journal's place, or at a board file's name, ends the run at
// once instead of hanging with USERS.DAT locked.
TEST_F(JournalTrustTest, FifoNeverHangsARun) {
  const struct {
    std::string name;
    int status;
  } cases[] = {
      {"TIERLING.UND", 75},
      {"TIERLING.CFG", 75},
      {"BBS/LOGS/RANKLOG.TXT", 75},
  };
  for (const auto& c : cases) {
    fs::remove_all(board());
    fs::create_directory(board());
    testing::writeTree(board(), sampleBoard());
    const std::string path = board() + "/" + c.name;
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    const testing::TreeSnapshot before = testing::snapshotTree(board());
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--undo"}}) {
      if (c.name != "TIERLING.UND" && !arguments.empty()) continue;
      const BinaryRun run = tierling(board(), arguments);
      EXPECT_EQ(run.exitStatus, c.status) << c.name << run.errors;
      EXPECT_TRUE(testing::untouched(before, testing::snapshotTree(board()))) << c.name;
    }
    const BinaryRun shown = preview(board());
    EXPECT_NE(shown.exitStatus, -1) << c.name;
  }
}

// Only the run's own journal is taken: another user's, or one its group or
// anyone may write, is left as it is and stops the run.
TEST_F(JournalTrustTest, JournalOthersCouldWriteIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the journal to another user";
  ASSERT_EQ(tierling(board()).exitStatus, 0);
  const struct {
    uid_t owner;
    mode_t mode;
    std::string_view why;
  } cases[] = {
      {65534, 0600, "belongs to uid 65534"},
      {0, 0660, "its group may write it"},
      {0, 0606, "anyone may write it"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chown(journal().c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(journal().c_str(), c.mode), 0);
    const testing::TreeSnapshot before = testing::snapshotTree(board());
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--undo"}}) {
      const BinaryRun run = tierling(board(), arguments);
      EXPECT_EQ(run.exitStatus, 70) << c.why << run.errors;
      EXPECT_TRUE(contains(run.errors, c.why)) << run.errors;
      EXPECT_TRUE(testing::untouched(before, testing::snapshotTree(board()))) << c.why;
    }
  }
}

// A journal made by a run can be read and written by its owner alone.
TEST_F(JournalTrustTest, NewJournalIsTheOwnersAlone) {
  ASSERT_EQ(tierling(board()).exitStatus, 0);
  struct stat info {};
  ASSERT_EQ(::lstat(journal().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A journal of the earlier format: a finished one is set aside with a line
// of its own; an unfinished one stops the run, left for the program that
// wrote it.
TEST_F(JournalTrustTest, JournalOfTheEarlierFormat) {
  std::string old("TIERLING UNDO\r\n\x1a", 16);
  old += std::string("\x01\x00", 2);  // format version 1
  old += "C";
  old += std::string(9, '\0');
  for (const char state : {'C', 'U'}) {
    fs::remove(board() + "/TIERLING.UNX");
    old[18] = state;
    {
      const int fd = ::open(journal().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
      ::close(fd);
    }
    const BinaryRun run = tierling(board());
    if (state == 'C') {
      EXPECT_EQ(run.exitStatus, 0) << run.errors;
      EXPECT_TRUE(contains(run.errors, "format version 1")) << run.errors;
      EXPECT_TRUE(fs::exists(board() + "/TIERLING.UNX"));
    } else {
      EXPECT_EQ(run.exitStatus, 70) << run.errors;
      EXPECT_TRUE(contains(run.errors, "that version")) << run.errors;
    }
  }
}

}  // namespace
}  // namespace tierling

// A run stopped after each of its changes to the files, in memory: the files
// as they stood right after the nth change are what a kill there leaves. From
// each, tierling --undo must leave the board byte for byte as before the run;
// and, where the journal was not yet marked complete, a plain new run must
// leave it as one clean run does (the clock is the same stopped one, so the
// log's block is too). The kill sweep does the same to the real program at
// the system calls it can see.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "journal/journal.h"
#include "run/undo.h"
#include "testing/fake_terminal.h"
#include "testing/in_process_run.h"
#include "testing/memory_file_system.h"
#include "testing/sweep_fixture.h"

namespace tierling {
namespace {

using testing::BoardTree;
using testing::MemoryFileSystem;
using Files = MemoryFileSystem::Files;

constexpr char kJournal[] = "tierling.und";
constexpr char kTornJournal[] = "tierling.unx";

// The board in memory: its directories, and its files or `files` in their place.
std::unique_ptr<MemoryFileSystem> boardInMemory(const BoardTree& board,
                                                const Files* files = nullptr) {
  auto memory = std::make_unique<MemoryFileSystem>();
  for (const std::string& directory : board.directories) memory->addDirectory(directory);
  for (const auto& [path, bytes] : board.files) memory->addFile(path, bytes);
  if (files != nullptr) memory->replaceFiles(*files);
  return memory;
}

// The board's own files: without the journal and a torn one set aside.
Files boardFiles(Files files) {
  files.erase(kJournal);
  files.erase(kTornJournal);
  return files;
}

bool journalComplete(const Files& files) {
  const auto found = files.find(kJournal);
  if (found == files.end()) return false;
  const JournalReading reading = decodeJournal(found->second);
  return reading.journal && reading.journal->state == JournalState::Complete;
}

class UndoSweep {
 public:
  explicit UndoSweep(const testing::SweepBoard& board) : board_(board) {}

  void learn() {
    const std::unique_ptr<MemoryFileSystem> clean = boardInMemory(board_.tree);
    before_ = clean->files();
    ASSERT_EQ(testing::runInProcess(*clean).status, 0);
    after_ = clean->files();
    changes_ = clean->changes().size();
    ASSERT_GT(changes_, 0u);
    ASSERT_TRUE(journalComplete(after_));
  }

  void sweep() {
    for (std::size_t n = 1; n <= changes_; ++n) {
      const std::unique_ptr<MemoryFileSystem> run = boardInMemory(board_.tree);
      run->keepFilesAfterChange(n);
      const std::string change = changeAt(n);
      testing::runInProcess(*run);
      ASSERT_TRUE(run->keptFiles()) << change;
      const Files left = *run->keptFiles();
      expectUndone(left, change);
      if (!journalComplete(left)) {
        expectRunAgain(left, change);
        ++rerun_;
      }
    }
  }

  void describe(std::ostream& out) const {
    out << board_.name << ": " << changes_ << " changes, each undone; " << rerun_
        << " before the journal was complete, each run again\n";
  }

 private:
  std::string changeAt(std::size_t n) const {
    const std::unique_ptr<MemoryFileSystem> clean = boardInMemory(board_.tree);
    testing::runInProcess(*clean);
    return "after change " + std::to_string(n) + " (" + clean->changes()[n - 1] + ")";
  }

  void expectUndone(const Files& left, const std::string& change) {
    const std::unique_ptr<MemoryFileSystem> files = boardInMemory(board_.tree, &left);
    testing::FakeTerminal terminal;
    EXPECT_EQ(runUndo(*files, terminal), 0) << change << "\n" << terminal.errors;
    EXPECT_TRUE(boardFiles(files->files()) == boardFiles(before_))
        << change << ": tierling --undo leaves the board otherwise than before the run";
  }

  void expectRunAgain(const Files& left, const std::string& change) {
    const std::unique_ptr<MemoryFileSystem> files = boardInMemory(board_.tree, &left);
    const testing::InProcessRun again = testing::runInProcess(*files);
    EXPECT_EQ(again.status, 0) << change << "\n" << again.output << again.errors;
    EXPECT_TRUE(boardFiles(files->files()) == boardFiles(after_))
        << change << ": a new run leaves the board otherwise than one clean run";
  }

  const testing::SweepBoard& board_;
  Files before_, after_;
  std::size_t changes_ = 0;
  int rerun_ = 0;
};

TEST(UndoSweepTest, EveryChangeOfARunIsTakenBackAndARunAgainFinishesIt) {
  const BoardTree sample = testing::readTree(std::string(TIERLING_SOURCE_DIR) + "/examples/board");
  for (const testing::SweepBoard& board : testing::sweepBoards(sample)) {
    SCOPED_TRACE(board.name);
    UndoSweep sweep(board);
    ASSERT_NO_FATAL_FAILURE(sweep.learn());
    sweep.sweep();
    sweep.describe(std::cout);
  }
}

}  // namespace
}  // namespace tierling

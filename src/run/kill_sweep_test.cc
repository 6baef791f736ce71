// Kills the real program with SIGKILL at each write of a full run, by having
// strace deliver the signal on entry to the Nth pwrite64 (which then never
// happens), and checks what each kill leaves of the board's files: every
// user record field by field as before or as after a clean run, a title's
// length byte and text always of one version, the log only appended to, the
// bulletin untouched or a prefix-sound frame, and the message base made of
// whole records. SIGKILL leaves no time for cleaning up, so a kill between a
// message's text record and its header record leaves the text alone in
// email.dat; the sweep allows that and counts it. Needs strace, and ptrace
// allowed: without them the test fails.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/host_files.h"
#include "testing/record_layout.h"
#include "testing/scratch_dir.h"
#include "testing/sweep_fixture.h"
#include "testing/target_program.h"

namespace tierling {
namespace {

using testing::BinaryRun;
using testing::BoardTree;
using testing::ScratchDir;

// strace with `options`, in `directory`.
BinaryRun strace(const std::string& directory, const std::vector<std::string>& options) {
  return testing::runProgram("strace", directory, {.arguments = options});
}

bool exitedWith(const BinaryRun& run, int code) { return run.exitStatus == code; }

// strace ends itself with the signal that ended the program.
bool killed(const BinaryRun& run) {
  return run.signal == SIGKILL || exitedWith(run, 128 + SIGKILL);
}

// What a run printed, for a failure's message.
std::string said(const BinaryRun& run) { return run.output + run.errors; }

std::size_t linesHolding(const std::string& text, const std::string& piece) {
  std::istringstream lines(text);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) count += line.find(piece) != std::string::npos;
  return count;
}

std::size_t addedRecords(const BoardTree& before, const BoardTree& now, std::string_view path,
                         std::size_t recordSize) {
  const std::string* old = before.find(path);
  const std::string* got = now.find(path);
  const std::size_t oldSize = old ? old->size() : 0;
  return got && got->size() > oldSize ? (got->size() - oldSize) / recordSize : 0;
}

class KillSweep {
 public:
  KillSweep(const testing::SweepBoard& board, const ScratchDir& work)
      : board_(board), work_(work) {}

  // The clean run under strace, which counts its writes.
  void learn() {
    const std::string trace = work_.at("writes.trace");
    const BinaryRun run = runOn({"-o", trace, "-e", "trace=pwrite64"}, clean_);
    ASSERT_TRUE(exitedWith(run, 0))
        << "tierling under strace did not end normally; is ptrace allowed here? " << said(run);
    writes_ = linesHolding(testing::readHostFile(trace), "pwrite64(");
    ASSERT_GT(writes_, 0u) << testing::readHostFile(trace);
  }

  // A kill at each write, then at none (the count is one past the last
  // write), then at the exit, after every write.
  void sweep() {
    for (std::size_t n = 1; n <= writes_ + 1; ++n) {
      BoardTree left;
      const BinaryRun run = runOn({"-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                                   "inject=pwrite64:signal=SIGKILL:when=" + std::to_string(n)},
                                  left);
      const bool lastPlusOne = n == writes_ + 1;
      if (lastPlusOne) {
        EXPECT_TRUE(exitedWith(run, 0)) << "the run has more than " << writes_ << " writes";
        EXPECT_TRUE(testing::boardMatches(board_.tree, left, clean_, true));
      } else {
        EXPECT_TRUE(killed(run)) << "no kill at write " << n << ": " << said(run);
        check(n, left);
      }
    }
    BoardTree left;
    const BinaryRun run = runOn(
        {"-o", "/dev/null", "-e", "trace=exit_group", "-e", "inject=exit_group:signal=SIGKILL"},
        left);
    EXPECT_TRUE(killed(run)) << "no kill at the exit: " << said(run);
    EXPECT_TRUE(testing::boardMatches(board_.tree, left, clean_, true)) << "kill at the exit";
  }

  void describe(std::ostream& out) const {
    out << board_.name << ": " << writes_ << " writes, " << writes_ + 1 << " kills; " << loneTexts_
        << " left a text record without its header, " << emptyBulletins_
        << " an empty promoted.ans\n";
  }

  std::size_t runs() const { return writes_ + 3; }

 private:
  static constexpr int kFailuresShown = 20;

  void check(std::size_t n, const BoardTree& left) {
    const ::testing::AssertionResult sound = testing::boardSound(
        board_.tree, left, clean_, {.loneText = true, .runTimeMayDiffer = true});
    if (!sound && ++failures_ <= kFailuresShown) {
      ADD_FAILURE() << board_.name << ": kill at write " << n << " of " << writes_ << ": "
                    << sound.message();
    }
    const std::size_t texts =
        addedRecords(board_.tree, left, testing::kTextsFile, testing::EmailDat::kRecord);
    const std::size_t headers =
        addedRecords(board_.tree, left, testing::kHeadersFile, testing::EmailHdr::kRecord);
    loneTexts_ += texts > headers;
    const std::string* bulletin = left.find(testing::kBulletinFile);
    emptyBulletins_ += bulletin != nullptr && bulletin->empty();
  }

  // The sample board afresh, tierling run on it under strace with `options`;
  // `left` gets what the run leaves.
  BinaryRun runOn(const std::vector<std::string>& options, BoardTree& left) {
    const std::string board = work_.at("board");
    std::filesystem::remove_all(board);
    std::filesystem::create_directory(board);
    testing::writeTree(board, board_.tree);
    std::vector<std::string> args{"-f"};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& word : testing::targetCommand(TIERLING_BINARY)) args.push_back(word);
    BinaryRun run = strace(board, args);
    left = testing::readTree(board);
    return run;
  }

  const testing::SweepBoard& board_;
  const ScratchDir& work_;
  BoardTree clean_;
  std::size_t writes_ = 0;
  std::size_t loneTexts_ = 0;
  std::size_t emptyBulletins_ = 0;
  int failures_ = 0;
};

// strace must be there and take the injection option.
void requireStrace(const ScratchDir& work) {
  BinaryRun version;
  try {
    version = strace(work.path(), {"-V"});
  } catch (const std::runtime_error& missing) {
    version.errors = missing.what();
  }
  ASSERT_TRUE(exitedWith(version, 0))
      << "strace is missing (scripts/need strace installs it): " << said(version);
  const BinaryRun probe = strace(work.path(), {"-f", "-o", "/dev/null", "-e",
                                               "inject=pwrite64:signal=SIGKILL:when=1", "true"});
  ASSERT_TRUE(exitedWith(probe, 0)) << "strace cannot trace or inject a signal here (is ptrace "
                                    << "blocked, or strace too old?): " << said(probe);
}

TEST(KillSweepTest, KillAtEveryWriteLeavesTheBoardSound) {
  const auto start = std::chrono::steady_clock::now();
  const BoardTree sample = testing::readTree(std::string(TIERLING_SOURCE_DIR) + "/examples/board");
  const ScratchDir work(ScratchDir::Where::InMemory);
  ASSERT_NO_FATAL_FAILURE(requireStrace(work));
  std::size_t runs = 0;
  for (const testing::SweepBoard& board : testing::sweepBoards(sample)) {
    SCOPED_TRACE(board.name);
    KillSweep sweep(board, work);
    ASSERT_NO_FATAL_FAILURE(sweep.learn());
    sweep.sweep();
    sweep.describe(std::cout);
    runs += sweep.runs();
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << runs << " runs under strace in " << seconds << " s\n";
}

}  // namespace
}  // namespace tierling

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

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testing/sweep_fixture.h"
#include "testing/target_program.h"

namespace tierling {
namespace {

using testing::BoardTree;

constexpr int kNotStarted = 127;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `args` in `directory` with standard input from /dev/null and standard
// output and error into `outputPath`; returns the wait status.
int runProgram(const std::string& directory, const std::vector<std::string>& args,
               const std::string& outputPath) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || output < 0 || chdir(directory.c_str()) != 0) _exit(kNotStarted);
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(kNotStarted);
  }
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return status;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// strace ends itself with the signal that ended the program.
bool killed(int status) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || exitedWith(status, 128 + SIGKILL);
}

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
  KillSweep(const testing::SweepBoard& board, const testing::SweepDir& work)
      : board_(board), work_(work) {}

  // The clean run under strace, which counts its writes.
  void learn() {
    const std::string trace = work_.at("writes.trace");
    const int status = runOn({"-o", trace, "-e", "trace=pwrite64"}, clean_);
    ASSERT_TRUE(exitedWith(status, 0))
        << "tierling under strace did not end normally; is ptrace allowed here? "
        << readText(output());
    writes_ = linesHolding(readText(trace), "pwrite64(");
    ASSERT_GT(writes_, 0u) << readText(trace);
  }

  // A kill at each write, then at none (the count is one past the last
  // write), then at the exit, after every write.
  void sweep() {
    for (std::size_t n = 1; n <= writes_ + 1; ++n) {
      BoardTree left;
      const int status = runOn({"-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                                "inject=pwrite64:signal=SIGKILL:when=" + std::to_string(n)},
                               left);
      const bool lastPlusOne = n == writes_ + 1;
      if (lastPlusOne) {
        EXPECT_TRUE(exitedWith(status, 0)) << "the run has more than " << writes_ << " writes";
        EXPECT_TRUE(testing::boardMatches(board_.tree, left, clean_, true));
      } else {
        EXPECT_TRUE(killed(status)) << "no kill at write " << n << ": " << readText(output());
        check(n, left);
      }
    }
    BoardTree left;
    const int status = runOn(
        {"-o", "/dev/null", "-e", "trace=exit_group", "-e", "inject=exit_group:signal=SIGKILL"},
        left);
    EXPECT_TRUE(killed(status)) << "no kill at the exit: " << readText(output());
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
        addedRecords(board_.tree, left, testing::kTextsFile, testing::kTextRecordSize);
    const std::size_t headers =
        addedRecords(board_.tree, left, testing::kHeadersFile, testing::kHeaderRecordSize);
    loneTexts_ += texts > headers;
    const std::string* bulletin = left.find(testing::kBulletinFile);
    emptyBulletins_ += bulletin != nullptr && bulletin->empty();
  }

  // The sample board afresh, tierling run on it under strace with `options`;
  // `left` gets what the run leaves.
  int runOn(const std::vector<std::string>& options, BoardTree& left) {
    const std::string board = work_.at("board");
    std::filesystem::remove_all(board);
    std::filesystem::create_directory(board);
    testing::writeTree(board, board_.tree);
    std::vector<std::string> args{"strace", "-f"};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& word : testing::targetCommand(TIERLING_BINARY)) args.push_back(word);
    const int status = runProgram(board, args, output());
    left = testing::readTree(board);
    return status;
  }

  std::string output() const { return work_.at("output.txt"); }

  const testing::SweepBoard& board_;
  const testing::SweepDir& work_;
  BoardTree clean_;
  std::size_t writes_ = 0;
  std::size_t loneTexts_ = 0;
  std::size_t emptyBulletins_ = 0;
  int failures_ = 0;
};

// strace must be there and take the injection option.
void requireStrace(const testing::SweepDir& work) {
  const std::string output = work.at("strace.txt");
  const int version = runProgram(work.path(), {"strace", "-V"}, output);
  ASSERT_TRUE(exitedWith(version, 0))
      << "strace is missing (scripts/need strace installs it): " << readText(output);
  const int probe = runProgram(
      work.path(),
      {"strace", "-f", "-o", "/dev/null", "-e", "inject=pwrite64:signal=SIGKILL:when=1", "true"},
      output);
  ASSERT_TRUE(exitedWith(probe, 0)) << "strace cannot trace or inject a signal here (is ptrace "
                                    << "blocked, or strace too old?): " << readText(output);
}

TEST(KillSweepTest, KillAtEveryWriteLeavesTheBoardSound) {
  const auto start = std::chrono::steady_clock::now();
  const BoardTree sample = testing::readTree(std::string(TIERLING_SOURCE_DIR) + "/examples/board");
  testing::SweepDir work;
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

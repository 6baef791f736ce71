// Kills the real program with SIGKILL at each write-class call of a full
// run: every pwrite64, every ftruncate, every openat that creates or
// truncates, every close. strace delivers the signal on entry to the call,
// which then never happens. Each kill must leave the board's files sound:
// every user record field by field as before or as after a clean run, a
// title's length byte and text always of one version, the log only appended
// to, the bulletin the old one or the new one, and the message base whole
// pairs of records. SIGKILL leaves no time for cleaning up, so two points are
// allowed more, and counted: a kill between the message base's two writes
// leaves all the run's texts in email.dat without their headers, and a kill
// between the bulletin's write and its cut leaves the new bulletin followed
// by the tail of a longer old one. Needs strace, and ptrace allowed: without
// them the test fails.
//
// The undo journal goes further. The journal's own writes and the flushes
// are kill points too (every fsync, rename and unlink as well), and from what
// each kill leaves, tierling --undo must put the board back byte for byte as
// it was before the run; at every kill before the journal is marked
// complete, a plain new run started instead must leave the board as one
// clean run does (its log block at its own time). Both run where the kill
// left the board: the journal trusts only the board it was written on, not a
// copy, so the kill is made once more for the new run.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "journal/journal.h"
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

std::size_t addedRecords(const BoardTree& before, const BoardTree& now, std::string_view path,
                         std::size_t recordSize) {
  const std::string* old = before.find(path);
  const std::string* got = now.find(path);
  const std::size_t oldSize = old ? old->size() : 0;
  return got && got->size() > oldSize ? (got->size() - oldSize) / recordSize : 0;
}

// The calls a kill is made at.
constexpr const char* kWriteClassCalls[] = {"pwrite64", "ftruncate", "openat", "close",
                                            "fsync",    "rename",    "unlink"};

bool sameTree(const BoardTree& a, const BoardTree& b) {
  return a.files == b.files && a.directories == b.directories;
}

// Whether the undo journal a run left is marked complete.
bool journalComplete(const BoardTree& tree) {
  const std::string* journal = tree.find(testing::kJournalFile);
  if (journal == nullptr) return false;
  const JournalReading reading = decodeJournal(*journal);
  return reading.journal && reading.journal->state == JournalState::Complete;
}

// One kill point: the `nth` call of `call` in the run (strace counts each
// call on its own), and what the call was.
struct KillPoint {
  std::string call;
  int nth;
  std::string line;
};

// The name of the call on one line of strace's trace ("1234  openat(...)"),
// or "" for a line that is no call, such as "+++ exited with 0 +++".
std::string callOn(const std::string& line) {
  std::size_t start = line.find_first_not_of("0123456789 ");
  if (start == std::string::npos) return "";
  const std::size_t open = line.find('(', start);
  if (open == std::string::npos) return "";
  const std::string name = line.substr(start, open - start);
  const bool word =
      !name.empty() &&
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
  return word ? name : "";
}

// The write-class calls of a run as strace wrote them down: every pwrite64,
// ftruncate and close, and the openat calls that create or truncate.
std::vector<KillPoint> killPoints(const std::string& trace, std::map<std::string, int>& counts) {
  std::vector<KillPoint> points;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::string call = callOn(line);
    if (call.empty()) continue;
    const int nth = ++counts[call];
    const bool opensForWriting =
        line.find("O_CREAT") != std::string::npos || line.find("O_TRUNC") != std::string::npos;
    if (call != "openat" || opensForWriting) points.push_back({call, nth, line});
  }
  return points;
}

class KillSweep {
 public:
  KillSweep(const testing::SweepBoard& board, const ScratchDir& work)
      : board_(board), work_(work) {}

  // The clean run under strace, which writes down its write-class calls.
  void learn() {
    const std::string trace = work_.at("calls.trace");
    std::string traced = "trace=";
    for (const char* call : kWriteClassCalls) traced += std::string(call) + ",";
    traced.pop_back();
    const BinaryRun run = runOn({"-o", trace, "-e", traced}, clean_);
    ASSERT_TRUE(exitedWith(run, 0))
        << "tierling under strace did not end normally; is ptrace allowed here? " << said(run);
    points_ = killPoints(testing::readHostFile(trace), counts_);
    ASSERT_GT(counts_["pwrite64"], 0) << testing::readHostFile(trace);
    ASSERT_GT(counts_["ftruncate"], 0) << testing::readHostFile(trace);
    ASSERT_GT(counts_["fsync"], 0) << testing::readHostFile(trace);
  }

  // A kill at each point; then, for each kind of call, at one past the last,
  // which the run must not reach; then at the exit, after every call.
  void sweep() {
    for (const KillPoint& point : points_) {
      BoardTree left;
      const BinaryRun run = killAt(point.call, point.nth, left);
      EXPECT_TRUE(killed(run)) << "no kill at " << point.line << ": " << said(run);
      check(point, left);
      takeBack(point);
      if (!journalComplete(left)) runAgain(point);
    }
    for (const char* call : kWriteClassCalls) {
      BoardTree left;
      const BinaryRun run = killAt(call, counts_[call] + 1, left);
      EXPECT_TRUE(exitedWith(run, 0))
          << "the run makes more than " << counts_[call] << " " << call << " calls";
      EXPECT_TRUE(testing::boardMatches(board_.tree, left, clean_, true));
    }
    BoardTree left;
    const BinaryRun run = killAt("exit_group", 1, left);
    EXPECT_TRUE(killed(run)) << "no kill at the exit: " << said(run);
    EXPECT_TRUE(testing::boardMatches(board_.tree, left, clean_, true)) << "kill at the exit";
  }

  // The two points at which a kill leaves more than a prefix of the run's
  // work are reached once each, and nowhere else: the message base parted
  // between its two writes, and, where the old bulletin is longer than the
  // new, the new one followed by the old one's tail before the cut. A board
  // without a bulletin gets an empty one at the single kill after its open.
  void expectBounds() const {
    const std::string* oldBulletin = board_.tree.find(testing::kBulletinFile);
    const std::string* newBulletin = clean_.find(testing::kBulletinFile);
    ASSERT_NE(newBulletin, nullptr);
    EXPECT_EQ(misaligned_, 1u);
    EXPECT_EQ(bulletinTails_, oldBulletin && oldBulletin->size() > newBulletin->size() ? 1u : 0u);
    EXPECT_EQ(emptyBulletins_, oldBulletin ? 0u : 1u);
  }

  void describe(std::ostream& out) const {
    out << board_.name << ": " << points_.size() << " kills (";
    for (const char* call : kWriteClassCalls) {
      std::size_t at = 0;
      for (const KillPoint& point : points_) at += point.call == call ? 1 : 0;
      out << (call == kWriteClassCalls[0] ? "" : ", ") << at << " at " << call;
    }
    out << "); " << misaligned_ << " left the run's texts without their headers, " << bulletinTails_
        << " the new bulletin with the old one's tail, " << emptyBulletins_
        << " an empty promoted.ans; each undone, and " << runsAgain_
        << " before the journal was complete run again\n";
  }

  std::size_t runs() const {
    return 2 * points_.size() + 2 * runsAgain_ + std::size(kWriteClassCalls) + 2;
  }

 private:
  static constexpr int kFailuresShown = 20;

  BinaryRun killAt(const std::string& call, int nth, BoardTree& left) {
    return runOn({"-o", "/dev/null", "-e", "trace=" + call, "-e",
                  "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(nth)},
                 left);
  }

  void check(const KillPoint& point, const BoardTree& left) {
    const ::testing::AssertionResult sound = testing::boardSound(
        board_.tree, left, clean_,
        {.textsBeforeHeaders = true, .bulletinTail = true, .runTimeMayDiffer = true});
    if (!sound && ++failures_ <= kFailuresShown) {
      ADD_FAILURE() << board_.name << ": kill at " << point.line << ": " << sound.message();
    }
    const std::size_t texts =
        addedRecords(board_.tree, left, testing::kTextsFile, testing::EmailDat::kRecord);
    const std::size_t headers =
        addedRecords(board_.tree, left, testing::kHeadersFile, testing::EmailHdr::kRecord);
    misaligned_ += texts != headers ? 1 : 0;
    const testing::BulletinState bulletin = testing::bulletinState(board_.tree, left, clean_);
    bulletinTails_ += bulletin == testing::BulletinState::NewWithOldTail ? 1 : 0;
    emptyBulletins_ += bulletin == testing::BulletinState::Empty ? 1 : 0;
  }

  // From what a kill left, where it left it: tierling --undo puts back the
  // board as it was before the run.
  void takeBack(const KillPoint& point) {
    BoardTree undone;
    const BinaryRun undo = runInPlace({"--undo"}, undone);
    if ((!exitedWith(undo, 0) ||
         !sameTree(testing::withoutJournals(undone), testing::withoutJournals(board_.tree))) &&
        ++failures_ <= kFailuresShown) {
      ADD_FAILURE() << board_.name << ": kill at " << point.line
                    << ": tierling --undo does not leave the board as before the run: "
                    << said(undo);
    }
  }

  // The same kill again; then a new run, where it left the board, leaves it
  // as a clean run does.
  void runAgain(const KillPoint& point) {
    ++runsAgain_;
    BoardTree left;
    const BinaryRun killedAgain = killAt(point.call, point.nth, left);
    EXPECT_TRUE(killed(killedAgain)) << "no kill the second time at " << point.line;
    BoardTree again;
    const BinaryRun run = runInPlace({}, again);
    const ::testing::AssertionResult matches = testing::boardMatches(
        board_.tree, testing::withoutJournals(again), testing::withoutJournals(clean_), true);
    if ((!exitedWith(run, 0) || !matches) && ++failures_ <= kFailuresShown) {
      ADD_FAILURE() << board_.name << ": kill at " << point.line
                    << ": a new run does not finish the board as one clean run: "
                    << matches.message() << " " << said(run);
    }
  }

  // tierling with `arguments`, not traced, on the board as the last run left
  // it; `left` gets what it leaves.
  BinaryRun runInPlace(const std::vector<std::string>& arguments, BoardTree& left) {
    const std::string board = work_.at("board");
    BinaryRun run = testing::runBinary(board, {.arguments = arguments});
    left = testing::readTree(board);
    return run;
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
  std::vector<KillPoint> points_;
  std::map<std::string, int> counts_;  // the run's calls of each traced kind
  std::size_t misaligned_ = 0;
  std::size_t bulletinTails_ = 0;
  std::size_t emptyBulletins_ = 0;
  std::size_t runsAgain_ = 0;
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

TEST(KillSweepTest, KillAtEveryWriteClassCallLeavesTheBoardSound) {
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
    sweep.expectBounds();
    sweep.describe(std::cout);
    runs += sweep.runs();
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << runs << " runs under strace in " << seconds << " s\n";
}

}  // namespace
}  // namespace tierling

// Runs the built programs on boards whose files have grown far beyond what
// a board holds: each stays small in memory and ends, whatever the files'
// length. The files are sparse, so they take no disk space.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/board_fixture.h"
#include "testing/child_process.h"
#include "testing/scratch_dir.h"
#include "testing/target_program.h"

#if defined(__SANITIZE_ADDRESS__)
#define TIERLING_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TIERLING_ADDRESS_SANITIZER
#endif
#endif

namespace tierling {
namespace {

namespace fs = std::filesystem;
using testing::BinaryOptions;
using testing::BinaryRun;
using testing::BoardFile;
using testing::BoardFixture;
using testing::BoardLayout;
using testing::BoardPlan;
using testing::NameCase;

constexpr std::uintmax_t kGrownLength = std::uintmax_t{3} << 29;  // 1.5 GiB
constexpr long kLargestResidentKib = long{16} * 1024;             // 16 MiB, as ru_maxrss counts
constexpr int kTimeLimitSeconds = 60;

// Two users who are promoted, so that a run writes the bulletin and the mail.
BoardPlan promotingBoard() {
  BoardPlan plan;
  plan.ranks = {{"Lurker", 15, 5}, {"Member", 25, 40}};
  plan.recordOneTitle = "Sysop";
  plan.users = {{"Ada Byron", 130, 20, "Member", 2, 25}, {"Ned Newbie", 7, 5, "", 1, 15}};
  return plan;
}

// The name in `dir` that is `name` ignoring case, as the program finds its
// own files; `name` itself when there is none.
std::string foundIgnoringCase(const std::string& dir, const std::string& name) {
  const auto folded = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string found = entry.path().filename().string();
    if (folded(found) == folded(name)) return dir + "/" + found;
  }
  return dir + "/" + name;
}

struct GrownFile {
  const char* what;
  std::function<std::string(const BoardFixture&)> path;
};

std::function<std::string(const BoardFixture&)> boardFile(BoardFile file) {
  return [file](const BoardFixture& board) { return board.path(file); };
}

const GrownFile kGrownFiles[] = {
    {"TIERLING.CFG", boardFile(BoardFile::Configuration)},
    {"TIERLING.UND",
     [](const BoardFixture& board) { return foundIgnoringCase(board.root(), "TIERLING.UND"); }},
    {"promoted.ans", boardFile(BoardFile::Bulletin)},
    {"RANKLOG.TXT", boardFile(BoardFile::Log)},
    {"email.dat", boardFile(BoardFile::Texts)},
    {"email.hdr", boardFile(BoardFile::Headers)},
    {"hdrsup.dat", boardFile(BoardFile::HeaderTemplate)},
    {"emailsup.dat", boardFile(BoardFile::TextTemplate)},
};

enum class Program { Run, Undo, Preview };

BinaryRun runWithin(Program program, const std::string& dir) {
  BinaryOptions options;
  options.timeLimitSeconds = kTimeLimitSeconds;
  if (program == Program::Undo) options.arguments = {"--undo"};
  return testing::runProgram(
      program == Program::Preview ? TIERLING_PREVIEW_BINARY : TIERLING_BINARY, dir, options);
}

// This process's resident memory of its own now (not shared with a file),
// in KiB: what a child forked from it starts with. Nothing where /proc does
// not tell it.
std::optional<long> ownResidentKib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  long shared = 0;
  if (!(statm >> pages >> resident >> shared)) return std::nullopt;
  return (resident - shared) * (sysconf(_SC_PAGESIZE) / 1024);
}

// For each file: a board that a run has been over, so that its journal is
// there for the undo and the preview, with the file grown to 1.5 GiB (its
// bytes kept, zero bytes after them); for a run, USERS.DAT as it was, so
// that the run promotes the users again. Then `program` on it.
void checkEachGrownFile(Program program) {
  if (!testing::emulatorWords().empty()) {
    GTEST_SKIP() << "the programs run through an emulator, whose resident size is not theirs";
  }
#ifdef TIERLING_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer's shadow memory counts in the programs' resident size";
#endif
  // A child's ru_maxrss is the larger of its own peak and the memory of its
  // own that this process had when it forked, so that must be well below the cap.
  const std::optional<long> ownKib = ownResidentKib();
  if (!ownKib) GTEST_SKIP() << "no /proc/self/statm: ru_maxrss may not be in KiB here";
  ASSERT_LT(*ownKib, kLargestResidentKib / 2) << "the test process is too large to measure by";

  for (const GrownFile& grown : kGrownFiles) {
    SCOPED_TRACE(std::string("a 1.5 GiB ") + grown.what);
    testing::ScratchDir dir;
    const BoardFixture board(dir.path(), BoardLayout{NameCase::AsProgramNames, '\\', true});
    board.build(promotingBoard());
    const std::string users = board.readFile(BoardFile::Users);
    const BinaryRun first = runWithin(Program::Run, board.root());
    ASSERT_EQ(first.exitStatus, 0) << first.output << first.errors;
    if (program == Program::Run) board.writeFile(BoardFile::Users, users);
    const std::string path = grown.path(board);
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    fs::resize_file(path, kGrownLength);

    const BinaryRun run = runWithin(program, board.root());

    EXPECT_FALSE(run.timedOut) << "still running after " << kTimeLimitSeconds << " seconds";
    EXPECT_EQ(run.signal, 0) << run.errors;
    EXPECT_LT(run.maxResidentKib, kLargestResidentKib)
        << "exit status " << run.exitStatus << "; " << run.errors;
  }
}

TEST(PeakMemoryTest, RunStaysSmallWithEveryFileGrownLarge) { checkEachGrownFile(Program::Run); }

TEST(PeakMemoryTest, UndoStaysSmallWithEveryFileGrownLarge) { checkEachGrownFile(Program::Undo); }

TEST(PeakMemoryTest, PreviewStaysSmallWithEveryFileGrownLarge) {
  checkEachGrownFile(Program::Preview);
}

}  // namespace
}  // namespace tierling

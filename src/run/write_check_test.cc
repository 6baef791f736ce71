// The check before writing, in process: each thing it makes sure of stops
// the run with the report of the stage it stands in for, and the board is
// left byte for byte as it was.

#include "run/write_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "run/driver.h"
#include "testing/board_fixture.h"
#include "testing/fault_syscalls.h"
#include "testing/host_files.h"
#include "testing/in_process_run.h"
#include "testing/lock_holder.h"
#include "testing/memory_file_system.h"
#include "testing/recording_display.h"
#include "testing/scratch_dir.h"

namespace tierling {
namespace {

namespace fs = std::filesystem;
using testing::BoardDir;
using testing::BoardFile;
using testing::BoardFixture;
using testing::BoardLayout;
using testing::BoardPlan;
using testing::Call;
using testing::Fault;
using testing::NameCase;

// Two users, both flagged, on a board with an earlier run's notices.
BoardPlan flaggedBoard() {
  BoardPlan plan;
  // The figures hang together: Ada's 130 is past Member's 40, so she goes from level 20 to 25;
  // Ned's 7 is past Lurker's 5 but short of 40, so he goes from 5 to 15.
  plan.ranks = {{"Lurker", 15, 5}, {"Member", 25, 40}};
  plan.recordOneTitle = "Sysop";
  plan.users = {{"Ada Byron", 130, 20, "Member", 2, 25}, {"Ned Newbie", 7, 5, "", 1, 15}};
  return plan;
}

// One way to make a stage fail, and the report expected for it. The board is broken on disk, by
// faults in the system calls, by a lock, or by none of these where a field is left empty.
struct CheckCase {
  const char* what;
  // May be null, for a case that needs no change on disk.
  std::function<void(const BoardFixture&)> breakBoard;
  std::vector<Fault> faults;
  std::optional<testing::LockKind> lockOnLog;  // another process holds RANKLOG.TXT
  // The run's exit status, which goes with the error's text: 5 for an illegal function call, 53
  // for a file not found, 70 for permission denied, 75 for a path/file access error and 76 for a
  // path not found.
  int status;
  const char* report;
};

void removeDir(const BoardFixture& board, BoardDir dir) { fs::remove_all(board.path(dir)); }
// Leaves the name taken, but by something that cannot be opened as a file, so the run meets an
// access error rather than a missing file. The file has to go first, or the directory could not be
// made under its name.
void replaceByDirectory(const BoardFixture& board, BoardFile file) {
  fs::remove(board.path(file));
  fs::create_directory(board.path(file));
}
// Rewrites the configuration with another level for rank 2, which is the rank Ada reaches. With
// 300 she is the first marked user, and 300 does not fit the byte that holds 0 to 255, so the
// level check fails at her record.
void setFirstLevel(const BoardFixture& board, const BoardPlan& plan, const char* level) {
  std::vector<std::string> lines = board.configurationLines(plan);
  lines[6] = level;  // rank 2's level
  board.writeConfiguration(lines);
}

TEST(WriteCheckTest, EachCheckStopsTheRunBeforeItWritesWithTheStagesReport) {
  // The cases follow the order of the stages. USERS.DAT and email.hdr are refused twice because
  // the read-write and the write-only probe are separate calls: refusing the first alone would not
  // leave the file read-only. The same refusal gives 75 for EACCES and 70 for EROFS.
  const CheckCase cases[] = {
      {"a level above 255",
       [](const BoardFixture& b) { setFirstLevel(b, flaggedBoard(), "300"); },
       {},
       {},
       5,
       "Illegal function call in module TIERLING at address 0005:0204"},
      // Read-write and write-only refused, reading granted.
      {"USERS.DAT not writable",
       nullptr,
       {{.call = Call::Access, .error = EACCES, .pathEndsWith = "users.dat", .nth = 1},
        {.call = Call::Access, .error = EACCES, .pathEndsWith = "users.dat", .nth = 2}},
       {},
       75,
       "Path/File access error in module TIERLING at address 0005:0112"},
      {"no LOGS directory",
       [](const BoardFixture& b) { removeDir(b, BoardDir::Logs); },
       {},
       {},
       76,
       "Path not found in module TIERLING at address 0006:0102"},
      {"RANKLOG.TXT a directory",
       [](const BoardFixture& b) { replaceByDirectory(b, BoardFile::Log); },
       {},
       {},
       75,
       "Path/File access error in module TIERLING at address 0006:0102"},
      {"RANKLOG.TXT not writable",
       nullptr,
       {{.call = Call::Access, .error = EACCES, .pathEndsWith = "RANKLOG.TXT"}},
       {},
       75,
       "Path/File access error in module TIERLING at address 0006:0102"},
      {"RANKLOG.TXT on a read-only mount",
       nullptr,
       {{.call = Call::Access, .error = EROFS, .pathEndsWith = "RANKLOG.TXT"}},
       {},
       70,
       "Permission denied in module TIERLING at address 0006:0102"},
      {"no RANKLOG.TXT, and LOGS lets none be made",
       [](const BoardFixture& b) { fs::remove(b.path(BoardFile::Log)); },
       {{.call = Call::Access, .error = EACCES, .pathEndsWith = "LOGS"}},
       {},
       75,
       "Path/File access error in module TIERLING at address 0006:0102"},
      {"no RANKLOG.TXT, and LOGS on a read-only mount",
       [](const BoardFixture& b) { fs::remove(b.path(BoardFile::Log)); },
       {{.call = Call::Access, .error = EROFS, .pathEndsWith = "LOGS"}},
       {},
       70,
       "Permission denied in module TIERLING at address 0006:0102"},
      {"RANKLOG.TXT held by another process",
       nullptr,
       {},
       testing::LockKind::ProcessRecord,
       70,
       "Permission denied in module TIERLING at address 0006:0102"},
      {"no misc directory",
       [](const BoardFixture& b) { removeDir(b, BoardDir::Misc); },
       {},
       {},
       76,
       "Path not found in module TIERLING at address 0007:0104"},
      {"promoted.ans not writable",
       nullptr,
       {{.call = Call::Access, .error = EACCES, .pathEndsWith = "promoted.ans"}},
       {},
       75,
       "Path/File access error in module TIERLING at address 0007:0104"},
      {"no emailsup.dat",
       [](const BoardFixture& b) { fs::remove(b.path(BoardFile::TextTemplate)); },
       {},
       {},
       53,
       "File not found in module TIERLING at address 0008:0105"},
      {"hdrsup.dat a directory",
       [](const BoardFixture& b) { replaceByDirectory(b, BoardFile::HeaderTemplate); },
       {},
       {},
       75,
       "Path/File access error in module TIERLING at address 0008:0105"},
      {"hdrsup.dat unreadable",
       nullptr,
       {{.call = Call::Open, .error = EACCES, .pathEndsWith = "hdrsup.dat"}},
       {},
       75,
       "Path/File access error in module TIERLING at address 0008:0105"},
      {"no msgs directory",
       [](const BoardFixture& b) { removeDir(b, BoardDir::Msgs); },
       {},
       {},
       76,
       "Path not found in module TIERLING at address 0008:0104"},
      {"email.hdr would open read-only",
       nullptr,
       {{.call = Call::Access, .error = EACCES, .pathEndsWith = "email.hdr", .nth = 1},
        {.call = Call::Access, .error = EACCES, .pathEndsWith = "email.hdr", .nth = 2}},
       {},
       75,
       "Path/File access error in module TIERLING at address 0008:0112"},
      {"email.dat a directory",
       [](const BoardFixture& b) { replaceByDirectory(b, BoardFile::Texts); },
       {},
       {},
       75,
       "Path/File access error in module TIERLING at address 0008:0104"},
      // The first in run order is the one reported.
      {"no msgs and no LOGS",
       [](const BoardFixture& b) {
         // The order of removal here does not matter: the log is checked before the mail, so it is
         // the missing LOGS that is reported.
         removeDir(b, BoardDir::Msgs);
         removeDir(b, BoardDir::Logs);
       },
       {},
       {},
       76,
       "Path not found in module TIERLING at address 0006:0102"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory and board for each case, so that no breakage carries over to the next.
    testing::ScratchDir dir;
    const BoardFixture board(dir.path(), BoardLayout{NameCase::AsProgramNames, '\\', true});
    board.build(flaggedBoard());
    if (c.breakBoard) c.breakBoard(board);
    // Declared outside the if so that the lock is held until the end of this pass, through the run
    // and the comparisons after it.
    std::optional<testing::LockHolder> other;
    if (c.lockOnLog) other.emplace(board.path(BoardFile::Log), *c.lockOnLog);
    board.age();
    // Taken after the board is broken and aged, so that a difference found later can only come
    // from the run.
    const testing::TreeSnapshot before = testing::snapshotTree(dir.path());
    testing::FaultySyscalls syscalls;
    for (const Fault& fault : c.faults) syscalls.inject(fault);

    const testing::InProcessRun run = testing::runOnPosix(syscalls);

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, "\n" + std::string(c.report) + "\n");
    // One newline in all, together with the prefix, means exactly one line of explanation: the run
    // stops at the first check that fails and does not go on to report others.
    EXPECT_TRUE(run.errors.starts_with("tierling: ") &&
                std::count(run.errors.begin(), run.errors.end(), '\n') == 1)
        << run.errors;
    // The screen shows what it shows when a failure comes before the update.
    EXPECT_EQ(run.events.back(), "flush");
    EXPECT_EQ(run.events[run.events.size() - 2], "complete 7");
    // Neither bytes written nor a length changed, and that includes the undo journal, which a run
    // writes before any board file.
    EXPECT_EQ(syscalls.calls(Call::Pwrite) + syscalls.calls(Call::Ftruncate), 0);
    // Some checks really open a file to see whether it can be read; a run stopped by a later check
    // must not leave those open.
    EXPECT_EQ(syscalls.openFiles(), 0);
    EXPECT_TRUE(testing::untouched(before, testing::snapshotTree(dir.path())));
  }
}

// With no user marked, the bulletin and the e-mail stages do not run, so
// what they would need is not asked for: the run goes on as before.
TEST(WriteCheckTest, WithNoUserMarkedOnlyTheLogIsChecked) {
  testing::ScratchDir dir;
  const BoardFixture board(dir.path());
  const BoardPlan plan = testing::nothingFlagged(flaggedBoard());
  BoardPlan upToDate = plan;
  // Ada already has level 25 and the title of her rank, so ranking her marks nothing.
  upToDate.users = {{"Ada Byron", 130, 25, "Member", 2, -1}};
  board.build(upToDate);
  // Misc, msgs and a template are all things a marked user would need. If any were still checked,
  // the run would stop with 76 or 53 instead of ending with 0.
  removeDir(board, BoardDir::Misc);
  removeDir(board, BoardDir::Msgs);
  fs::remove(board.path(BoardFile::HeaderTemplate));
  testing::FaultySyscalls syscalls;
  const testing::InProcessRun run = testing::runOnPosix(syscalls);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.errors, "");
  // The log gets its entry even when nobody is marked, which is why its check is made before the
  // list is cut short for such a board.
  EXPECT_EQ(board.readFile(BoardFile::Log).size(), 64u);
}

// On a board whose notices a run will create, the check creates none of
// them and writes nothing; the run then makes them all.
TEST(WriteCheckTest, CheckCreatesAndWritesNothing) {
  testing::ScratchDir dir;
  const BoardFixture board(dir.path());
  const BoardPlan plan = flaggedBoard();
  board.build(plan);
  board.age();
  const testing::TreeSnapshot before = testing::snapshotTree(dir.path());
  testing::FaultySyscalls syscalls;
  std::unique_ptr<FileSystem> files = newPosixFileSystem(syscalls);
  testing::RecordingDisplay display;
  // Takes the run by hand as far as the check and no further: the board is ranked, then checked,
  // and no stage that writes follows. A check that failed would show as a failure here. The second
  // call to writeChecks only builds the list again, to count it, and runs none of its checks.
  const std::optional<RunFailure> failure = runStopping([&](Stage& stage) {
    const RankedBoard ranked = rankBoard(*files, display, stage);
    checkBeforeWriting(ranked, *files, stage);
    // The journal; USERS.DAT and the levels; the log; the bulletin and its
    // old length; two templates, two files of mail.
    EXPECT_EQ(writeChecks(ranked, *files).size(), 10u);
  });
  EXPECT_FALSE(failure.has_value());
  EXPECT_EQ(syscalls.calls(Call::Pwrite) + syscalls.calls(Call::Ftruncate), 0);
  EXPECT_TRUE(testing::untouched(before, testing::snapshotTree(dir.path())));

  syscalls.clear();
  // The same board then goes through a whole run, so what the check let pass is shown to be enough
  // for the stages themselves.
  EXPECT_EQ(testing::runOnPosix(syscalls).status, 0);
  EXPECT_TRUE(fs::exists(board.path(BoardFile::Log)));
  EXPECT_TRUE(fs::exists(board.path(BoardFile::Bulletin)));
  // One header of 326 bytes for each of the two marked users, 652 in all.
  EXPECT_EQ(fs::file_size(board.path(BoardFile::Headers)), 2u * 326);
}

// The board under `root`, every directory and file, in memory.
std::unique_ptr<testing::MemoryFileSystem> inMemory(const std::string& root) {
  auto files = std::make_unique<testing::MemoryFileSystem>();
  // The iterator gives a directory before what lies in it, so each directory is added ahead of its
  // files.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // Relative to the root, because the program names its files from the current directory. The
    // generic form has forward slashes, which the next line turns into the backslashes of a DOS
    // path.
    std::string dosPath = fs::relative(entry.path(), root).generic_string();
    std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
    if (entry.is_directory()) {
      files->addDirectory(dosPath);
    } else {
      files->addFile(dosPath, testing::readHostFile(entry.path().string()));
    }
  }
  return files;
}

// An old promoted.ans larger than the undo journal keeps of it stops a run
// that would write the bulletin, before anything is written; one of exactly
// that size does not, nor does any size when no user is marked.
TEST(WriteCheckTest, OldBulletinLargerThanTheJournalKeepsStopsTheRun) {
  // The limit is written out in digits, so the message is compared with fixed text. For the
  // failing case it reads: it is 1048577 bytes, more than the 1048576.
  const std::string reason =
      " bytes, more than the 1048576 that the undo journal keeps of an old bulletin; move it "
      "away or make it smaller";
  // The limit itself passes and one byte more does not. The third case has the same oversized
  // file, but with nobody marked the list of checks ends before the bulletin, so its length is not
  // looked at.
  const struct {
    const char* what;
    std::int64_t length;
    bool flagged;
    int status;
  } cases[] = {
      {"exactly what the journal keeps", kLargestKeptBulletin, true, 0},
      {"one byte more", kLargestKeptBulletin + 1, true, 14},
      {"one byte more, nobody marked", kLargestKeptBulletin + 1, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    const BoardFixture board(dir.path(), BoardLayout{NameCase::AsProgramNames, '\\', true});
    BoardPlan plan = flaggedBoard();
    if (!c.flagged) plan.users = {{"Ada Byron", 130, 25, "Member", 2, -1}};
    board.build(plan);
    // In memory the run's changes can be listed one by one, which the failing case needs to show
    // that there were none.
    const std::unique_ptr<testing::MemoryFileSystem> files = inMemory(dir.path());
    std::string bulletin = files->contents("bbs\\sys\\misc\\promoted.ans");
    // Keeps the old bulletin's beginning and fills up with dots to the wanted length; the check
    // goes by the length alone.
    bulletin.resize(static_cast<std::size_t>(c.length), '.');
    files->addFile("bbs\\sys\\misc\\promoted.ans", bulletin);
    // Taken after the bulletin has been replaced, so that the large file is part of what must stay
    // as it is.
    const testing::MemoryFileSystem::Files before = files->files();

    const testing::InProcessRun run = testing::runInProcess(*files);

    EXPECT_EQ(run.status, c.status) << run.output << run.errors;
    // The passing cases are judged by their status; what follows is the report of a run that was
    // stopped.
    if (c.status == 0) continue;
    EXPECT_EQ(run.output, "\nOut of string space in module TIERLING at address 0007:0110\n");
    EXPECT_EQ(run.errors, "tierling: bbs\\sys\\misc\\promoted.ans (" +
                              files->hostPath("bbs\\sys\\misc\\promoted.ans") +
                              "): Out of string space: it is " + std::to_string(c.length) + reason +
                              "\n");
    // The message after << is built only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(files->changes().empty()) << files->changes().front();
    EXPECT_EQ(files->files(), before);
  }
}

}  // namespace
}  // namespace tierling

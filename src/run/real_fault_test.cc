// Real faults met by the built tierling, with no fakes: a full device, a
// file-size limit, a user who may not write, a directory where a file should
// be and the reverse, a name too long, a missing directory and too few file
// descriptors. Each run is checked for its report and for every file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/board_fixture.h"
#include "testing/record_layout.h"
#include "testing/scratch_dir.h"

namespace tierling {
namespace {

namespace fs = std::filesystem;

using testing::BinaryOptions;
using testing::BoardDir;
using testing::BoardFile;
using testing::BoardFixture;
using testing::BoardLayout;
using testing::BoardPlan;
using testing::EmailDat;
using testing::EmailHdr;
using testing::ExpectedTree;
using testing::NameCase;
using testing::RunExpectation;
using testing::RunStop;
using testing::ScratchDir;

std::string diskFull(const char* place) {
  return std::string("Disk full in module TIERLING at address ") + place;
}

// The message base must gain exactly the first `count` users' messages.
std::function<void(ExpectedTree&)> firstMessagesOnly(const BoardFixture& board,
                                                     const BoardPlan& plan, std::size_t count) {
  BoardPlan first = plan;
  first.users.resize(count);
  return [&board, first](ExpectedTree& tree) {
    tree.files[board.relative(BoardFile::Headers)] +=
        testing::expectedHeaders(first, board.readFile(BoardFile::HeaderTemplate));
    tree.files[board.relative(BoardFile::Texts)] +=
        testing::expectedTexts(first, board.readFile(BoardFile::TextTemplate));
  };
}

struct DeviceCase {
  const char* what;
  BoardFile file;
  RunStop stop;
  const char* place;
};

// A board file that is a symlink to /dev/full: the first write to it fails.
TEST(RealFaultTest, DiskFullFromDevFull) {
  const DeviceCase kCases[] = {
      {"RANKLOG.TXT", BoardFile::Log, RunStop::Log, "0006:0112"},
      {"promoted.ans", BoardFile::Bulletin, RunStop::Bulletin, "0007:0112"},
      {"email.dat", BoardFile::Texts, RunStop::Mail, "0008:0112"},
  };
  for (const DeviceCase& device : kCases) {
    SCOPED_TRACE(device.what);
    ScratchDir dir;
    const BoardFixture board(dir.path());
    const BoardPlan plan = testing::threeFlaggedUsers();
    board.build(plan);
    fs::create_symlink("/dev/full", board.path(device.file));
    RunExpectation expected{device.stop, 61, diskFull(device.place)};
    if (device.file == BoardFile::Texts) {
      // email.hdr is created before email.dat is opened, and stays empty.
      expected.adjust = [&board](ExpectedTree& tree) {
        tree.files[board.relative(BoardFile::Headers)] = "";
      };
    }
    testing::checkBinaryRun(board, plan, expected);
  }
}

// With standard output closed (and the others too, or not), the board's
// files take the lowest descriptors; the status lines and the closing line
// must still not land in them.
TEST(RealFaultTest, ClosedStandardStreamsLeaveTheFilesAlone) {
  const std::vector<int> kClosed[] = {{1}, {0, 1, 2}};
  for (const std::vector<int>& closed : kClosed) {
    SCOPED_TRACE(closed.size() == 1 ? "standard output closed" : "all three closed");
    ScratchDir dir;
    const BoardFixture board(dir.path(), BoardLayout{NameCase::AsProgramNames, '/', true});
    const BoardPlan plan = testing::threeFlaggedUsers();
    board.build(plan);
    BinaryOptions options;
    options.closedStreams = closed;
    testing::checkBinaryRun(board, plan, {}, options);
  }
}

struct CutSweep {
  const char* what;
  std::size_t oldHeaders;  // records in email.hdr before the run
  std::size_t oldTexts;    // records in email.dat
  std::size_t firstLimit;  // the file-size limits swept: [firstLimit, endLimit)
  std::size_t endLimit;
  std::size_t messagesKept;
};

// With a file-size limit (SIGXFSZ ignored, so the write fails with EFBIG or
// comes up short), a message is cut at every byte offset inside its text
// record, or inside its header record. The one write of all the texts, or of
// all the headers, comes up short and is cut back, and the messages go in
// pair by pair: the message base keeps every whole pair that fits, and
// nothing of the one cut.
TEST(RealFaultTest, FileSizeLimitCutsAMessageAtEveryOffset) {
  const CutSweep kSweeps[] = {
      // email.dat's second new record spans [21 * 355, 22 * 355).
      {"second text record cut", 20, 20, 21 * EmailDat::kRecord, 22 * EmailDat::kRecord, 1},
      // With 23 old headers the second new header, [24 * 326, 25 * 326),
      // lies past the end of the second new text record.
      {"second header record cut", 23, 20, 24 * EmailHdr::kRecord, 25 * EmailHdr::kRecord, 1},
      // The third new text record, [22 * 355, 23 * 355): two messages fit.
      {"third text record cut", 20, 20, 22 * EmailDat::kRecord, 23 * EmailDat::kRecord, 2},
  };
  constexpr std::size_t kSideBySide = 8;
  const BoardPlan plan = testing::threeFlaggedUsers();
  for (const CutSweep& sweep : kSweeps) {
    SCOPED_TRACE(sweep.what);
    ScratchDir dir;
    std::vector<std::unique_ptr<BoardFixture>> boards;
    for (std::size_t k = 0; k < kSideBySide; ++k) {
      boards.push_back(std::make_unique<BoardFixture>(dir.at("board" + std::to_string(k))));
    }
    for (std::size_t first = sweep.firstLimit;
         first < sweep.endLimit && !::testing::Test::HasFailure(); first += kSideBySide) {
      std::vector<std::unique_ptr<testing::RunCheck>> runs;
      for (std::size_t k = 0; k < kSideBySide && first + k < sweep.endLimit; ++k) {
        const BoardFixture& board = *boards[k];
        fs::remove_all(board.root());
        fs::create_directory(board.root());
        board.build(plan);
        board.writeFile(BoardFile::Headers,
                        testing::fillerBytes(sweep.oldHeaders * EmailHdr::kRecord, 21));
        board.writeFile(BoardFile::Texts,
                        testing::fillerBytes(sweep.oldTexts * EmailDat::kRecord, 22));
        BinaryOptions options;
        options.fileSizeLimit = first + k;
        runs.push_back(std::make_unique<testing::RunCheck>(
            TIERLING_BINARY, board, plan,
            RunExpectation{RunStop::Mail, 61, diskFull("0008:0112"),
                           firstMessagesOnly(board, plan, sweep.messagesKept)},
            options));
      }
      for (std::size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE("file-size limit " + std::to_string(first + k));
        runs[k]->finish();
        const std::size_t headers = fs::file_size(boards[k]->path(BoardFile::Headers));
        const std::size_t texts = fs::file_size(boards[k]->path(BoardFile::Texts));
        EXPECT_EQ(headers % EmailHdr::kRecord, 0u);
        EXPECT_EQ(texts % EmailDat::kRecord, 0u);
        EXPECT_EQ(headers / EmailHdr::kRecord - sweep.oldHeaders,
                  texts / EmailDat::kRecord - sweep.oldTexts);
      }
    }
  }
}

// Every directory open to all, every file readable by all: the starting point
// for a run as uid 65534.
// The board's directory, where the run writes its undo journal, is writable
// by all unless `journalWritable` is false.
void openToOthers(const std::string& root, bool journalWritable) {
  fs::permissions(root, journalWritable ? fs::perms(0777) : fs::perms(0755));
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  }
}

struct DeniedCase {
  const char* what;
  bool oldNotices;
  // Files given another mode than 0644 (readable by all, writable by none).
  std::vector<std::pair<BoardFile, fs::perms>> modes;
  RunStop stop;
  const char* place;
  bool journalWritable = true;
};

constexpr fs::perms kWritable = fs::perms(0666);

// The program runs as uid 65534 on a board that this user may read but only
// partly write: the first access refused stops the run.
TEST(RealFaultTest, AccessDeniedToAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the program as uid 65534";
  const DeniedCase kCases[] = {
      {"TIERLING.CFG unreadable",
       false,
       {{BoardFile::Configuration, fs::perms(0600)}},
       RunStop::Configuration,
       "0002:0101"},
      // USERS.DAT opens write-only: the first read fails.
      {"USERS.DAT write-only",
       false,
       {{BoardFile::Users, fs::perms(0222)}},
       RunStop::Load,
       "0003:0111"},
      // The undo journal, written before any board file, cannot be made
      // beside TIERLING.CFG: the check before writing stops the run first.
      {"current directory not writable",
       false,
       {{BoardFile::Users, kWritable}},
       RunStop::BeforeWriting,
       "000B:0103",
       false},
      // USERS.DAT would open read-only, so record 1's title would fail: the
      // check before writing stops the run with that report, and so for the
      // rest, each before anything is written.
      {"USERS.DAT read-only", false, {}, RunStop::BeforeWriting, "0005:0112"},
      {"no RANKLOG.TXT, and LOGS not writable",
       false,
       {{BoardFile::Users, kWritable}},
       RunStop::BeforeWriting,
       "0006:0102"},
      {"RANKLOG.TXT read-only",
       true,
       {{BoardFile::Users, kWritable}},
       RunStop::BeforeWriting,
       "0006:0102"},
      // promoted.ans would open read-only: its write would fail.
      {"promoted.ans read-only",
       true,
       {{BoardFile::Users, kWritable}, {BoardFile::Log, kWritable}},
       RunStop::BeforeWriting,
       "0007:0112"},
      // email.hdr would open read-only: its first write would fail.
      {"email.hdr read-only",
       true,
       {{BoardFile::Users, kWritable},
        {BoardFile::Log, kWritable},
        {BoardFile::Bulletin, kWritable},
        {BoardFile::Texts, kWritable}},
       RunStop::BeforeWriting,
       "0008:0112"},
  };
  for (const DeniedCase& denied : kCases) {
    SCOPED_TRACE(denied.what);
    ScratchDir dir;
    const BoardFixture board(dir.path(),
                             BoardLayout{NameCase::AsProgramNames, '/', denied.oldNotices});
    const BoardPlan plan = testing::threeFlaggedUsers();
    board.build(plan);
    openToOthers(dir.path(), denied.journalWritable);
    for (const auto& [file, mode] : denied.modes) fs::permissions(board.path(file), mode);
    BinaryOptions options;
    options.asNobody = true;
    testing::checkBinaryRun(
        board, plan,
        {denied.stop, 75,
         std::string("Path/File access error in module TIERLING at address ") + denied.place},
        options);
  }
}

// The log is a program that is running (a symlink to a copy of yes(1), kept
// busy writing into a pipe nobody reads): the system refuses to open it for
// writing, ETXTBSY. The check before writing asks the system whether the
// file may be written without opening it, which the system grants: only the
// log stage's open meets the refusal, after USERS.DAT was written.
TEST(RealFaultTest, LogThatIsARunningProgramIsPermissionDenied) {
  ScratchDir programDir;
  const std::string busy = programDir.at("busy");
  fs::copy_file("/usr/bin/yes", busy);
  testing::StartedProgram running(busy, programDir.path());
  // Wait until the exec has taken hold of the file.
  int tries = 0;
  for (int fd; (fd = open(busy.c_str(), O_WRONLY)) >= 0 && tries < 1000; ++tries) {
    close(fd);
    usleep(1000);
  }
  if (tries == 1000) GTEST_SKIP() << "this system lets a running program's file be written";
  ScratchDir dir;
  const BoardFixture board(dir.path());
  const BoardPlan plan = testing::threeFlaggedUsers();
  board.build(plan);
  fs::create_symlink(busy, board.path(BoardFile::Log));
  testing::checkBinaryRun(
      board, plan, {RunStop::Log, 70, "Permission denied in module TIERLING at address 0006:0102"});
}

struct BrokenBoard {
  const char* what;
  std::function<void(const BoardFixture&, const BoardPlan&)> breakBoard;
  BinaryOptions options;
  RunStop stop;
  int exitStatus;
  const char* report;
};

void replaceByDirectory(const std::string& path) {
  fs::remove(path);
  fs::create_directory(path);
}

void replaceByFile(const std::string& path) {
  fs::remove_all(path);
  std::ofstream(path) << "not a directory\r\n";
}

// Boards broken in the file system itself.
TEST(RealFaultTest, BrokenBoardsStopTheRun) {
  const auto descriptors = [](rlim_t limit) {
    BinaryOptions options;
    options.openFileLimit = limit;
    return options;
  };
  const BrokenBoard kCases[] = {
      {"USERS.DAT is a directory",
       [](const BoardFixture& board, const BoardPlan&) {
         replaceByDirectory(board.path(BoardFile::Users));
       },
       {},
       RunStop::Load,
       75,
       "Path/File access error in module TIERLING at address 0003:0105"},
      {"LOGS is a file",
       [](const BoardFixture& board, const BoardPlan&) {
         replaceByFile(board.path(BoardDir::Logs));
       },
       {},
       RunStop::BeforeWriting,
       76,
       "Path not found in module TIERLING at address 0006:0102"},
      {"a 300-character name in the data directory",
       [](const BoardFixture& board, const BoardPlan& plan) {
         std::vector<std::string> lines = board.configurationLines(plan);
         lines[0] = "bbs\\" + std::string(300, 'd');
         board.writeConfiguration(lines);
       },
       {},
       RunStop::Load,
       64,
       "Bad file name in module TIERLING at address 0003:0105"},
      {"no data directory",
       [](const BoardFixture& board, const BoardPlan&) {
         fs::remove_all(board.path(BoardDir::Data));
       },
       {},
       RunStop::Load,
       76,
       "Path not found in module TIERLING at address 0003:0105"},
      {"no system directory",
       [](const BoardFixture& board, const BoardPlan&) {
         fs::remove_all(board.path(BoardDir::System));
       },
       {},
       RunStop::BeforeWriting,
       76,
       "Path not found in module TIERLING at address 0006:0102"},
      // Standard input, output and error take three, and the current
      // directory, which the file system holds for as long as it lives, the
      // fourth: TIERLING.CFG finds no descriptor left.
      {"four file descriptors", [](const BoardFixture&, const BoardPlan&) {}, descriptors(4),
       RunStop::Configuration, 67, "Too many files in module TIERLING at address 0002:0101"},
      // The fifth holds bbs, the first directory on the way to USERS.DAT,
      // and bbs\data finds none.
      {"five file descriptors", [](const BoardFixture&, const BoardPlan&) {}, descriptors(5),
       RunStop::Load, 67, "Too many files in module TIERLING at address 0003:0105"},
      // With bbs\data held and USERS.DAT's lock, held for the whole run, the
      // lookup of an earlier run's journal, listing the current directory
      // for TIERLING.UND, finds none.
      {"seven file descriptors", [](const BoardFixture&, const BoardPlan&) {}, descriptors(7),
       RunStop::Load, 67, "Too many files in module TIERLING at address 000A:0119"},
      // With one more, the check before writing, which opens USERS.DAT once
      // more, meets the limit at bbs\sys on the way to the log.
      {"eight file descriptors", [](const BoardFixture&, const BoardPlan&) {}, descriptors(8),
       RunStop::BeforeWriting, 67, "Too many files in module TIERLING at address 0006:0102"},
  };
  for (const BrokenBoard& broken : kCases) {
    SCOPED_TRACE(broken.what);
    ScratchDir dir;
    const BoardFixture board(dir.path());
    const BoardPlan plan = testing::threeFlaggedUsers();
    board.build(plan);
    broken.breakBoard(board, plan);
    testing::checkBinaryRun(board, plan, {broken.stop, broken.exitStatus, broken.report},
                            broken.options);
  }
}

}  // namespace
}  // namespace tierling

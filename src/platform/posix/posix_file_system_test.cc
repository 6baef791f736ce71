#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/syscalls.h"
#include "testing/fault_syscalls.h"
#include "testing/lock_holder.h"
#include "testing/scratch_dir.h"
#include "testing/stage_helpers.h"
#include "testing/stage_test.h"

namespace tierling {
namespace {

using testing::failureOf;
using testing::fatal;

using testing::Call;
using testing::Fault;

Operation openOperation(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadLines: return Operation::OpenLines;
    case OpenMode::Append: return Operation::OpenAppend;
    case OpenMode::WriteText: return Operation::OpenWriteText;
    case OpenMode::Bytes: return Operation::OpenBytes;
    case OpenMode::ExistingBytes:
    case OpenMode::ExistingBytesReadOnly: return Operation::OpenExistingBytes;
  }
  return Operation::OpenBytes;
}

constexpr OpenMode kAllModes[] = {OpenMode::ReadLines,     OpenMode::Append,
                                  OpenMode::WriteText,     OpenMode::Bytes,
                                  OpenMode::ExistingBytes, OpenMode::ExistingBytesReadOnly};

class PosixFileSystemTest : public testing::StageTest {
 protected:
  std::string read(const std::string& dosPath) {
    return files_->open(dosPath, OpenMode::ReadLines)->readAll();
  }
  std::string openFailure(const std::string& dosPath, OpenMode mode) {
    return failureOf([&] { files_->open(dosPath, mode); });
  }
  // The names in a directory of the scratch dir, sorted.
  std::vector<std::string> namesIn(const std::string& relative) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.at(relative))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The scratch dir as a DOS path from the root.
  std::string rootPath() const {
    std::string path = dir_.path();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
};

// A board copied from DOS keeps upper-case names; the program asks in its own case.
TEST_F(PosixFileSystemTest, FindsNamesIgnoringCase) {
  dir_.makeDir("BBS/LOGS");
  dir_.makeDir("BBS/MISC");
  dir_.makeDir("sys/logs");
  dir_.writeFile("USERS.DAT", "users");
  dir_.writeFile("BBS/LOGS/RANKLOG.TXT", "upper log");
  dir_.writeFile("BBS/MISC/PROMOTED.ANS", "bulletin");
  dir_.writeFile("sys/logs/ranklog.txt", "lower log");

  EXPECT_EQ(read("users.dat"), "users");
  EXPECT_EQ(read(rootPath() + "\\bbs\\LOGS\\RANKLOG.TXT"), "upper log");
  EXPECT_EQ(read("bbs\\misc\\promoted.ans"), "bulletin");
  EXPECT_EQ(read("SYS\\LOGS\\RANKLOG.TXT"), "lower log");
  EXPECT_EQ(read("Sys//Logs\\\\RankLog.txt"), "lower log");
  EXPECT_EQ(read("sys\\LOGS\\..\\..\\bbs\\.\\logs\\ranklog.txt"), "upper log");
  EXPECT_EQ(syscalls_.openFiles(), 0);
}

TEST_F(PosixFileSystemTest, PrefersTheExactNameThenTheFirstInByteOrder) {
  dir_.makeDir("logs");
  dir_.makeDir("Logs");
  dir_.writeFile("logs/x", "lower dir");
  dir_.writeFile("Logs/x", "mixed dir");
  dir_.writeFile("users.dat", "lower");
  dir_.writeFile("Users.Dat", "mixed");
  dir_.writeFile("USERS.DAT", "upper");

  EXPECT_EQ(read("users.dat"), "lower");
  EXPECT_EQ(read("Users.Dat"), "mixed");
  EXPECT_EQ(read("uSERS.DAT"), "upper");  // "USERS.DAT" < "Users.Dat" < "users.dat"
  EXPECT_EQ(read("logs\\x"), "lower dir");
  EXPECT_EQ(read("LOGS\\x"), "mixed dir");  // "Logs" < "logs"
}

TEST_F(PosixFileSystemTest, CreatesNewFilesWithTheNameAsWritten) {
  dir_.makeDir("BBS/MSGS");
  dir_.writeFile("BBS/MSGS/EMAIL.DAT", "old");
  files_->open("bbs\\msgs\\email.hdr", OpenMode::Bytes)->writeAt(0, "header");
  files_->open("bbs\\msgs\\email.dat", OpenMode::Bytes)->writeAt(3, "text");
  files_->open("\\" + rootPath() + "\\Bulletin.Ans", OpenMode::WriteText)->writeAt(0, "frame");

  EXPECT_EQ(namesIn("BBS/MSGS"), (std::vector<std::string>{"EMAIL.DAT", "email.hdr"}));
  EXPECT_EQ(dir_.readFile("BBS/MSGS/email.hdr"), "header");
  EXPECT_EQ(dir_.readFile("BBS/MSGS/EMAIL.DAT"), "oldtext");
  EXPECT_EQ(dir_.readFile("Bulletin.Ans"), "frame");
}

// What each mode does to a missing and to an existing file, and the access it gets.
TEST_F(PosixFileSystemTest, EachModeOpensAsItPromises) {
  struct Case {
    OpenMode mode;
    bool createsMissing;
    bool emptiesExisting;
    bool reads;
    bool writes;
  };
  const Case cases[] = {
      {OpenMode::ReadLines, false, false, true, false},
      {OpenMode::Append, true, false, true, true},
      {OpenMode::WriteText, true, true, false, true},
      {OpenMode::Bytes, true, false, true, true},
      {OpenMode::ExistingBytes, false, false, true, true},
      {OpenMode::ExistingBytesReadOnly, false, false, true, false},
  };
  for (const Case& c : cases) {
    const std::string label = formatPlace(Stage::Start, openOperation(c.mode));
    std::filesystem::remove(dir_.at("log.txt"));
    if (c.createsMissing) {
      EXPECT_EQ(files_->open("LOG.TXT", c.mode)->length(), 0) << label;
      EXPECT_EQ(namesIn("."), std::vector<std::string>{"LOG.TXT"}) << label;
      std::filesystem::remove(dir_.at("LOG.TXT"));
    } else {
      EXPECT_EQ(openFailure("log.txt", c.mode),
                fatal(RunError::FileNotFound, openOperation(c.mode)))
          << label;
      EXPECT_FALSE(dir_.exists("log.txt")) << label;
    }

    dir_.writeFile("log.txt", "0123456789");
    std::unique_ptr<File> file = files_->open("LOG.TXT", c.mode);
    EXPECT_EQ(file->length(), c.emptiesExisting ? 0 : 10) << label;
    char buffer[8] = {};
    EXPECT_EQ(failureOf([&] { EXPECT_EQ(file->readAt(6, buffer, sizeof buffer), 4u) << label; }),
              c.reads ? "none" : fatal(RunError::PathFileAccessError, Operation::ReadBytes))
        << label;
    if (c.reads) {
      EXPECT_EQ(std::string(buffer, 4), "6789") << label;
    }
    // Writes land at the offset asked, also in Append mode.
    EXPECT_EQ(failureOf([&] { file->writeAt(2, "ab"); }),
              c.writes ? "none" : fatal(RunError::PathFileAccessError, Operation::WriteBytes))
        << label;
    file->close();
    file->close();
    const std::string expected = c.emptiesExisting ? std::string("\0\0ab", 4)
                                 : c.writes        ? "01ab456789"
                                                   : "0123456789";
    EXPECT_EQ(dir_.readFile("log.txt"), expected) << label;
  }
  EXPECT_EQ(syscalls_.openFiles(), 0);
}

TEST_F(PosixFileSystemTest, ByteModesFallBackToNarrowerAccess) {
  dir_.writeFile("users.dat", "0123456789");
  for (const OpenMode mode : {OpenMode::Bytes, OpenMode::ExistingBytes}) {
    const std::string label = formatPlace(Stage::Start, openOperation(mode));
    syscalls_.clear();
    syscalls_.inject({.call = Call::Open, .error = EACCES, .accessMode = O_RDWR});
    std::unique_ptr<File> writeOnly = files_->open("USERS.DAT", mode);
    EXPECT_EQ(failureOf([&] { writeOnly->readAll(); }),
              fatal(RunError::PathFileAccessError, Operation::ReadBytes))
        << label;
    writeOnly->writeAt(0, "W");
    writeOnly.reset();
    EXPECT_EQ(syscalls_.calls(Call::Open), 2) << label;

    syscalls_.inject({.call = Call::Open, .error = EROFS, .accessMode = O_WRONLY});
    std::unique_ptr<File> readOnly = files_->open("USERS.DAT", mode);
    EXPECT_EQ(readOnly->readAll(), "W123456789") << label;
    EXPECT_EQ(failureOf([&] { readOnly->writeAt(0, "R"); }),
              fatal(RunError::PathFileAccessError, Operation::WriteBytes))
        << label;
    EXPECT_EQ(failureOf([&] { readOnly->cutBack(0); }),
              fatal(RunError::PathFileAccessError, Operation::CutBack))
        << label;
    readOnly.reset();
    EXPECT_EQ(syscalls_.calls(Call::Open), 5) << label;

    syscalls_.inject({.call = Call::Open, .error = EPERM, .accessMode = O_RDONLY});
    EXPECT_EQ(openFailure("USERS.DAT", mode),
              fatal(RunError::PathFileAccessError, openOperation(mode)))
        << label;
    EXPECT_EQ(syscalls_.faultsHit(), 6) << label;
    dir_.writeFile("users.dat", "0123456789");
  }
  EXPECT_EQ(syscalls_.openFiles(), 0);
}

TEST_F(PosixFileSystemTest, OnlyRefusedAccessFallsBack) {
  dir_.writeFile("users.dat", "x");
  struct Case {
    OpenMode mode;
    int error;
  };
  for (const Case c : {Case{OpenMode::Append, EACCES}, Case{OpenMode::WriteText, EACCES},
                       Case{OpenMode::Bytes, EIO}, Case{OpenMode::ExistingBytes, EMFILE}}) {
    syscalls_.clear();
    syscalls_.inject({.call = Call::Open, .error = c.error, .nth = 1});
    EXPECT_NE(openFailure("users.dat", c.mode), "none")
        << formatPlace(Stage::Start, openOperation(c.mode));
    EXPECT_EQ(syscalls_.calls(Call::Open), 1) << formatPlace(Stage::Start, openOperation(c.mode));
  }
}

TEST_F(PosixFileSystemTest, DirectoryIsNoFileInAnyMode) {
  dir_.makeDir("BBS/MSGS");
  for (const OpenMode mode : kAllModes) {
    for (const std::string path : {"bbs\\msgs", "BBS\\MSGS\\", "\\", ""}) {
      EXPECT_EQ(openFailure(path, mode), fatal(RunError::PathFileAccessError, openOperation(mode)))
          << path;
    }
  }
  EXPECT_EQ(syscalls_.openFiles(), 0);
  EXPECT_EQ(namesIn("BBS/MSGS"), std::vector<std::string>{});
}

TEST_F(PosixFileSystemTest, MissingOrFileParentIsPathNotFound) {
  dir_.makeDir("BBS");
  dir_.writeFile("BBS/USERS.DAT", "users");
  for (const OpenMode mode : kAllModes) {
    for (const std::string path :
         {"NOPE\\users.dat", "bbs\\logs\\ranklog.txt", "\\nope-tierling\\x", "bbs\\users.dat\\x",
          "BBS\\USERS.DAT\\LOGS\\x"}) {
      EXPECT_EQ(openFailure(path, mode), fatal(RunError::PathNotFound, openOperation(mode)))
          << path;
    }
  }
  EXPECT_EQ(namesIn("BBS"), std::vector<std::string>{"USERS.DAT"});
}

TEST_F(PosixFileSystemTest, PathIsCheckedBeforeAnyLookup) {
  EXPECT_EQ(openFailure("C:\\BBS\\users.dat", OpenMode::ExistingBytes),
            fatal(RunError::DeviceUnavailable, Operation::OpenExistingBytes));
  EXPECT_EQ(openFailure("BBS\\*.dat", OpenMode::WriteText),
            fatal(RunError::BadFileName, Operation::OpenWriteText));
  EXPECT_EQ(openFailure(std::string(NAME_MAX + 1, 'n'), OpenMode::Bytes),
            fatal(RunError::BadFileName, Operation::OpenBytes));
  EXPECT_EQ(syscalls_.calls(Call::Stat) + syscalls_.calls(Call::Open), 0);
}

// Every system error the file system translates, met by every kind of call.
TEST_F(PosixFileSystemTest, MapsEverySystemError) {
  struct Row {
    int error;
    RunError expected;
  };
  const Row rows[] = {
      {EACCES, RunError::PathFileAccessError},
      {EPERM, RunError::PathFileAccessError},
      {EISDIR, RunError::PathFileAccessError},
      {EROFS, RunError::PermissionDenied},
      {EBUSY, RunError::PermissionDenied},
      {ETXTBSY, RunError::PermissionDenied},
      {ENOSPC, RunError::DiskFull},
      {EDQUOT, RunError::DiskFull},
      {EFBIG, RunError::DiskFull},
      {EMFILE, RunError::TooManyFiles},
      {ENFILE, RunError::TooManyFiles},
      {ENAMETOOLONG, RunError::BadFileName},
      {ENOMEM, RunError::OutOfMemory},
      {EIO, RunError::DeviceIoError},
      {ENXIO, RunError::DeviceIoError},
      {EINVAL, RunError::DeviceIoError},
      {ENOTDIR, RunError::PathNotFound},
  };
  struct Step {
    Call call;
    Operation operation;
    int nth = 1;
  };
  const Step steps[] = {
      {Call::Stat, Operation::OpenAppend},           // the lookup of a directory on the way
      {Call::ListDirectory, Operation::OpenAppend},  // the lookup of a name in another case
      {Call::Open, Operation::OpenAppend},
      {Call::Fstat, Operation::OpenAppend},  // the open's look at what it reached, for the lock
      {Call::FcntlLock, Operation::OpenAppend},
      {Call::Flock, Operation::OpenAppend},
      {Call::Fstat, Operation::FileLength, 2},
      {Call::Pread, Operation::ReadBytes},
      {Call::Pwrite, Operation::WriteBytes},
      {Call::Ftruncate, Operation::CutBack},
      {Call::Close, Operation::CloseFile},
  };
  dir_.makeDir("LOGS");
  dir_.writeFile("LOGS/RANKLOG.TXT", "log");
  const auto useTheLog = [&] {
    std::unique_ptr<File> log = files_->open("LOGS\\ranklog.txt", OpenMode::Append);
    char buffer[3];
    log->readAt(log->length() - 3, buffer, 3);
    log->writeAt(3, "+");
    log->cutBack(3);
    log->close();
  };
  for (const Step& step : steps) {
    for (const Row& row : rows) {
      syscalls_.clear();
      syscalls_.inject({.call = step.call, .error = row.error, .nth = step.nth});
      // A record lock refused with EACCES is one another process holds.
      const RunError expected = step.call == Call::FcntlLock && row.error == EACCES
                                    ? RunError::PermissionDenied
                                    : row.expected;
      EXPECT_EQ(failureOf(useTheLog), fatal(expected, step.operation))
          << "call " << static_cast<int>(step.call) << " errno " << row.error;
      EXPECT_EQ(syscalls_.faultsHit(), 1);
    }
  }
  EXPECT_EQ(syscalls_.openFiles(), 0);
  EXPECT_EQ(dir_.readFile("LOGS/RANKLOG.TXT"), "log");
}

TEST_F(PosixFileSystemTest, MissingFileIsFileNotFoundOnlyWhereItMustExist) {
  dir_.makeDir("BBS");
  for (const OpenMode mode : kAllModes) {
    syscalls_.clear();
    syscalls_.inject({.call = Call::Open, .error = ENOENT});
    const bool mustExist = mode == OpenMode::ReadLines || mode == OpenMode::ExistingBytes ||
                           mode == OpenMode::ExistingBytesReadOnly;
    EXPECT_EQ(
        openFailure("BBS\\file", mode),
        fatal(mustExist ? RunError::FileNotFound : RunError::PathNotFound, openOperation(mode)));
  }
}

TEST_F(PosixFileSystemTest, InterruptedCallsAreMadeAgain) {
  dir_.writeFile("USERS.DAT", "0123456789");
  for (const Call call : {Call::Stat, Call::ListDirectory, Call::Open, Call::Fstat, Call::Pread,
                          Call::Pwrite, Call::Ftruncate}) {
    syscalls_.clear();
    syscalls_.inject({.call = call, .error = EINTR, .nth = 1});
    std::unique_ptr<File> file = files_->open("users.dat", OpenMode::Bytes);
    EXPECT_EQ(file->length(), 10);
    char buffer[4];
    EXPECT_EQ(file->readAt(0, buffer, 4), 4u);
    file->writeAt(10, "ab");
    file->cutBack(10);
    file->close();
    EXPECT_EQ(syscalls_.faultsHit(), 1) << static_cast<int>(call);
  }
  // An interrupted close has closed the file all the same: no error, no second close.
  syscalls_.clear();
  syscalls_.inject({.call = Call::Close, .error = EINTR});
  EXPECT_EQ(failureOf([&] { files_->open("users.dat", OpenMode::Bytes)->close(); }), "none");
  EXPECT_EQ(syscalls_.calls(Call::Close), 1);
  EXPECT_EQ(dir_.readFile("USERS.DAT"), "0123456789");
}

TEST_F(PosixFileSystemTest, ReadsLoopUntilTheSizeOrTheEnd) {
  std::string bytes(100000, '\0');
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k % 253);
  dir_.writeFile("users.dat", bytes);
  syscalls_.inject({.call = Call::Pread, .nth = 1, .shortRead = true});
  syscalls_.inject({.call = Call::Pread, .nth = 2, .shortRead = true});
  std::unique_ptr<File> file = files_->open("users.dat", OpenMode::ExistingBytes);
  EXPECT_EQ(file->readAll(), bytes);
  EXPECT_EQ(syscalls_.calls(Call::Pread), 3);
  std::string tail(50, '\0');
  EXPECT_EQ(file->readAt(99990, tail.data(), tail.size()), 10u);
  EXPECT_EQ(tail.substr(0, 10), bytes.substr(99990));
  EXPECT_EQ(file->readAt(200000, tail.data(), tail.size()), 0u);
}

// A short write is a full disk; what went out stays and is never written again.
TEST_F(PosixFileSystemTest, ShortWriteIsDiskFull) {
  std::unique_ptr<File> file = files_->open("EMAIL.DAT", OpenMode::Bytes);
  syscalls_.inject({.call = Call::Pwrite, .pathEndsWith = "EMAIL.DAT", .shortWrite = true});
  EXPECT_EQ(failureOf([&] { file->writeAt(0, "abcdefgh"); }),
            fatal(RunError::DiskFull, Operation::WriteBytes));
  EXPECT_EQ(failureOf([&] { file->writeAt(0, "x"); }),
            fatal(RunError::DiskFull, Operation::WriteBytes));
  file->close();
  EXPECT_EQ(syscalls_.calls(Call::Pwrite), 2);
  EXPECT_EQ(dir_.readFile("EMAIL.DAT"), "abcd");
}

TEST_F(PosixFileSystemTest, FullDeviceIsDiskFull) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  std::unique_ptr<File> full = files_->open("\\dev\\full", OpenMode::Bytes);
  EXPECT_EQ(failureOf([&] { full->writeAt(0, "promoted"); }),
            fatal(RunError::DiskFull, Operation::WriteBytes));
}

TEST_F(PosixFileSystemTest, FailingCloseIsReportedAndUnclosedFilesCloseQuietly) {
  syscalls_.inject({.call = Call::Close, .error = EIO, .pathEndsWith = "promoted.ans"});
  {
    std::unique_ptr<File> quiet = files_->open("promoted.ans", OpenMode::WriteText);
    quiet->writeAt(0, "frame");
  }
  std::unique_ptr<File> reported = files_->open("promoted.ans", OpenMode::ExistingBytes);
  EXPECT_EQ(failureOf([&] { reported->close(); }),
            fatal(RunError::DeviceIoError, Operation::CloseFile));
  EXPECT_EQ(failureOf([&] { reported->close(); }), "none");
  reported.reset();
  EXPECT_EQ(syscalls_.calls(Call::Close), 2);
  EXPECT_EQ(syscalls_.openFiles(), 0);
  EXPECT_EQ(dir_.readFile("promoted.ans"), "frame");
}

// Faults follow a file by the path it was opened from, and nth counts only matching calls.
TEST_F(PosixFileSystemTest, FaultsMatchByPathAndTurn) {
  syscalls_.inject({.call = Call::Pwrite, .error = ENOSPC, .pathEndsWith = "email.hdr", .nth = 2});
  std::unique_ptr<File> texts = files_->open("email.dat", OpenMode::Bytes);
  std::unique_ptr<File> headers = files_->open("email.hdr", OpenMode::Bytes);
  texts->writeAt(0, "t1");
  headers->writeAt(0, "h1");
  texts->writeAt(2, "t2");
  EXPECT_EQ(failureOf([&] { headers->writeAt(2, "h2"); }),
            fatal(RunError::DiskFull, Operation::WriteBytes));
  headers->writeAt(2, "h3");
  EXPECT_EQ(syscalls_.faultsHit(), 1);
  EXPECT_EQ(syscalls_.calls(Call::Pwrite), 5);
  EXPECT_EQ(dir_.readFile("email.dat"), "t1t2");
  EXPECT_EQ(dir_.readFile("email.hdr"), "h1h3");
}

// The scratch dir as the system resolves it (/tmp may be a link).
std::string resolvedDir(const testing::ScratchDir& dir) {
  return std::filesystem::canonical(dir.path()).string();
}

TEST_F(PosixFileSystemTest, HostPathIsResolvedAsOpenFindsTheFile) {
  dir_.makeDir("BBS/LOGS");
  dir_.writeFile("BBS/LOGS/RANKLOG.TXT", "log");
  std::filesystem::create_directory_symlink(dir_.at("BBS"), dir_.at("board"));
  const std::string top = resolvedDir(dir_);
  const struct {
    std::string dosPath;
    std::string hostPath;
  } cases[] = {
      {"bbs\\logs\\ranklog.txt", top + "/BBS/LOGS/RANKLOG.TXT"},  // names found ignoring case
      {"BBS\\LOGS\\new.txt", top + "/BBS/LOGS/new.txt"},          // a new file as written
      {"bbs\\..\\BBS\\.\\LOGS\\RANKLOG.TXT", top + "/BBS/LOGS/RANKLOG.TXT"},
      {"board\\LOGS\\RANKLOG.TXT", top + "/board/LOGS/RANKLOG.TXT"},  // through the link
      {"TIERLING.UND", top + "/TIERLING.UND"},
      {rootPath() + "\\bbs\\LOGS", top + "/BBS/LOGS"},
  };
  for (const auto& c : cases) EXPECT_EQ(files_->hostPath(c.dosPath), c.hostPath) << c.dosPath;
  EXPECT_EQ(failureOf([&] { files_->hostPath("BBS\\MISC\\promoted.ans"); }),
            fatal(RunError::PathNotFound, Operation::ResolvePath));
  EXPECT_EQ(failureOf([&] { files_->hostPath("BBS\\a*b"); }),
            fatal(RunError::BadFileName, Operation::ResolvePath));
  // The current directory is resolved once, by the first lookup that needs it.
  const std::unique_ptr<FileSystem> fresh = newPosixFileSystem(syscalls_);
  syscalls_.inject({.call = Call::RealPath, .error = EIO});
  EXPECT_EQ(failureOf([&] { fresh->hostPath("TIERLING.UND"); }),
            fatal(RunError::DeviceIoError, Operation::ResolvePath));
  EXPECT_EQ(files_->hostPath("TIERLING.UND"), top + "/TIERLING.UND");
}

TEST_F(PosixFileSystemTest, HostPathsAreTakenAsTheyAre) {
  dir_.makeDir("BBS");
  dir_.writeFile("BBS/EMAIL.DAT", "mail");
  const std::string path = resolvedDir(dir_) + "/BBS/EMAIL.DAT";
  EXPECT_EQ(files_->openHost(path, OpenMode::ExistingBytes)->readAll(), "mail");
  // No search ignoring case, and none of the DOS name rules.
  EXPECT_EQ(failureOf([&] { files_->openHost(dir_.at("BBS/email.dat"), OpenMode::ExistingBytes); }),
            fatal(RunError::FileNotFound, Operation::OpenExistingBytes));
  files_->openHost(dir_.at("BBS/a+b;c"), OpenMode::WriteText)->writeAt(0, "odd");
  EXPECT_EQ(dir_.readFile("BBS/a+b;c"), "odd");
  EXPECT_TRUE(files_->hostEntryExists(path));
  EXPECT_TRUE(files_->hostEntryExists(dir_.at("BBS")));
  EXPECT_FALSE(files_->hostEntryExists(dir_.at("BBS/email.dat")));
  EXPECT_FALSE(files_->hostEntryExists(dir_.at("BBS/EMAIL.DAT/x")));  // ENOTDIR
  syscalls_.inject({.call = Call::Stat, .error = EIO});
  EXPECT_EQ(failureOf([&] { files_->hostEntryExists(path); }),
            fatal(RunError::DeviceIoError, Operation::ResolvePath));
}

TEST_F(PosixFileSystemTest, RenameReplacesAndRemoveUnlinks) {
  dir_.writeFile("TIERLING.UND", "torn");
  dir_.writeFile("TIERLING.UNX", "older");
  files_->rename(dir_.at("TIERLING.UND"), dir_.at("TIERLING.UNX"));
  EXPECT_FALSE(dir_.exists("TIERLING.UND"));
  EXPECT_EQ(dir_.readFile("TIERLING.UNX"), "torn");
  files_->remove(dir_.at("TIERLING.UNX"));
  EXPECT_FALSE(dir_.exists("TIERLING.UNX"));
  EXPECT_EQ(failureOf([&] { files_->remove(dir_.at("TIERLING.UNX")); }),
            fatal(RunError::FileNotFound, Operation::RemoveFile));
  EXPECT_EQ(failureOf([&] { files_->rename(dir_.at("gone"), dir_.at("x")); }),
            fatal(RunError::FileNotFound, Operation::RenameFile));
  dir_.writeFile("a", "a");
  syscalls_.inject({.call = Call::Rename, .error = EIO});
  syscalls_.inject({.call = Call::Unlink, .error = EROFS});
  EXPECT_EQ(failureOf([&] { files_->rename(dir_.at("a"), dir_.at("b")); }),
            fatal(RunError::DeviceIoError, Operation::RenameFile));
  EXPECT_EQ(failureOf([&] { files_->remove(dir_.at("a")); }),
            fatal(RunError::PermissionDenied, Operation::RemoveFile));
  EXPECT_EQ(dir_.readFile("a"), "a");
}

TEST_F(PosixFileSystemTest, FlushesFileAndDirectory) {
  dir_.makeDir("BBS");
  std::unique_ptr<File> file = files_->open("BBS\\TIERLING.UND", OpenMode::WriteText);
  file->writeAt(0, "journal");
  file->flush();
  EXPECT_EQ(syscalls_.calls(Call::Fsync), 1);
  syscalls_.inject({.call = Call::Fsync, .error = EIO, .nth = 1});
  EXPECT_EQ(failureOf([&] { file->flush(); }),
            fatal(RunError::DeviceIoError, Operation::FlushFile));
  file->close();

  syscalls_.clear();
  files_->flushDirectoryOf(dir_.at("BBS/TIERLING.UND"));
  EXPECT_EQ(syscalls_.calls(Call::Fsync), 1);
  EXPECT_EQ(syscalls_.calls(Call::Close), 1);
  // A file system that cannot flush a directory has nothing more to do.
  syscalls_.inject({.call = Call::Fsync, .error = EINVAL, .nth = 1});
  EXPECT_EQ(failureOf([&] { files_->flushDirectoryOf(dir_.at("BBS/TIERLING.UND")); }), "none");
  syscalls_.inject({.call = Call::Fsync, .error = EIO, .nth = 1});
  EXPECT_EQ(failureOf([&] { files_->flushDirectoryOf(dir_.at("BBS/TIERLING.UND")); }),
            fatal(RunError::DeviceIoError, Operation::FlushDirectory));
  EXPECT_EQ(failureOf([&] { files_->flushDirectoryOf(dir_.at("NONE/x")); }),
            fatal(RunError::FileNotFound, Operation::FlushDirectory));
  EXPECT_EQ(syscalls_.openFiles(), 0);
}

}  // namespace
}  // namespace tierling

namespace tierling {
namespace {

using testing::Call;
using testing::LockHolder;
using testing::LockKind;

FailureDetail detailOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FatalError& failure) {
    return failure.detail();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// What a failure names: the DOS path as given and the host path it reached,
// resolved as far as it exists and the rest as written; and the system's
// reason or what the file system itself found wrong.
TEST_F(PosixFileSystemTest, FailuresNameTheFileAsTheBoardAndTheHostDo) {
  dir_.makeDir("bbs/data");
  dir_.writeFile("bbs/data/USERS.DAT", "abc");
  std::filesystem::create_symlink("/dev/full", dir_.at("bbs/full.ans"));
  const std::string root = canonical(dir_.path());
  struct Case {
    const char* what;
    std::function<void()> action;
    FailureDetail detail;
  } const cases[] = {
      {"a missing directory",
       [&] { files_->open("BBS\\LOGS\\RANKLOG.TXT", OpenMode::Append); },
       {"BBS\\LOGS\\RANKLOG.TXT (" + root + "/bbs/LOGS/RANKLOG.TXT)", "No such file or directory"}},
      {"a missing file",
       [&] { files_->open("bbs\\data\\hdrsup.dat", OpenMode::ExistingBytes); },
       {"bbs\\data\\hdrsup.dat (" + root + "/bbs/data/hdrsup.dat)", "No such file or directory"}},
      {"a file in another case",
       [&] {
         files_->open("BBS/DATA/users.dat", OpenMode::ExistingBytesReadOnly)->writeAt(0, "x");
       },
       {"BBS/DATA/users.dat (" + root + "/bbs/data/USERS.DAT)", "open for reading only"}},
      {"a symbolic link to a full device",
       [&] { files_->open("bbs\\full.ans", OpenMode::WriteText)->writeAt(0, "x"); },
       {"bbs\\full.ans (/dev/full)", "No space left on device"}},
      {"a bad name",
       [&] { files_->open("bbs\\a*b.txt", OpenMode::Append); },
       {"bbs\\a*b.txt", "a name may not hold \"*\""}},
      {"a control byte",
       [&] { files_->open("bbs\\a\x07.txt", OpenMode::Append); },
       {"bbs\\a?.txt", "a name may not hold a control character"}},
      {"a drive",
       [&] { files_->open("C:\\BBS\\users.dat", OpenMode::ExistingBytes); },
       {"C:\\BBS\\users.dat", "a drive letter, and this system has no drives"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FailureDetail detail = detailOf(c.action);
    EXPECT_EQ(detail.about, c.detail.about);
    EXPECT_EQ(detail.reason, c.detail.reason);
  }
}

TEST_F(PosixFileSystemTest, WriteRefusedAfterTheFallbackSaysWhy) {
  dir_.writeFile("users.dat", "0123456789");
  for (const int access : {O_RDWR, O_WRONLY}) {
    syscalls_.inject({.call = Call::Open, .error = EACCES, .accessMode = access});
  }
  std::unique_ptr<File> readOnly = files_->open("USERS.DAT", OpenMode::ExistingBytes);
  EXPECT_EQ(detailOf([&] { readOnly->writeAt(0, "x"); }).reason,
            "open for reading only: Permission denied");
  syscalls_.clear();
  syscalls_.inject({.call = Call::Pwrite, .shortWrite = true});
  // A second open of a file this file system has open for writing.
  std::unique_ptr<File> file = files_->open("USERS.DAT", OpenMode::ExistingBytes);
  EXPECT_EQ(detailOf([&] { file->writeAt(0, "xyz"); }).reason, "the system took 1 of 3 bytes");
}

// Where the host cannot say where a path leads, the host path is given as
// it was built.
TEST_F(PosixFileSystemTest, UnresolvedHostPathIsGivenAsBuilt) {
  dir_.makeDir("bbs");
  syscalls_.inject({.call = Call::RealPath, .error = EIO});
  EXPECT_EQ(detailOf([&] { files_->open("BBS\\LOGS\\RANKLOG.TXT", OpenMode::Append); }).about,
            "BBS\\LOGS\\RANKLOG.TXT (bbs/LOGS/RANKLOG.TXT)");
}

// A file another process holds a lock on, of any kind: every open that
// writes, lock() and every probe but one for reading lines are refused,
// saying the file is in use; a WriteText open does not empty it first.
TEST_F(PosixFileSystemTest, FileLockedByAnotherProcessIsInUse) {
  dir_.writeFile("email.dat", "messages");
  for (const LockKind kind : testing::kLockKinds) {
    SCOPED_TRACE(testing::lockKindName(kind));
    const LockHolder other(dir_.at("email.dat"), kind);
    for (const OpenMode mode : kAllModes) {
      const std::string label = formatPlace(Stage::Start, openOperation(mode));
      const bool writes = modeWrites(mode);
      EXPECT_EQ(openFailure("EMAIL.DAT", mode),
                writes ? fatal(RunError::PermissionDenied, openOperation(mode)) : "none")
          << label;
      EXPECT_EQ(failureOf([&] { files_->probe("EMAIL.DAT", mode); }),
                mode != OpenMode::ReadLines ? fatal(RunError::PermissionDenied, openOperation(mode))
                                            : "none")
          << label;
    }
    EXPECT_EQ(failureOf([&] { files_->lock("email.dat"); }),
              fatal(RunError::PermissionDenied, Operation::OpenExistingBytes));
    EXPECT_EQ(detailOf([&] { files_->lock("email.dat"); }).reason,
              "in use: another program holds a lock on it");
    EXPECT_EQ(dir_.readFile("email.dat"), "messages");
  }
  EXPECT_EQ(syscalls_.openFiles(), 0);
}

// While a file is open in a mode that writes, or held by lock(), no other
// process can lock it; this process's own opens go on working; all comes
// free again when the file closes or the lock goes.
TEST_F(PosixFileSystemTest, OpenFilesAndLocksKeepOtherProcessesOut) {
  dir_.writeFile("USERS.DAT", "users");
  const std::string path = dir_.at("USERS.DAT");
  const auto othersCanLock = [&] {
    return std::all_of(std::begin(testing::kLockKinds), std::end(testing::kLockKinds),
                       [&](LockKind kind) { return testing::otherProcessCanLock(path, kind); });
  };
  const auto othersCanLockAny = [&] {
    return std::any_of(std::begin(testing::kLockKinds), std::end(testing::kLockKinds),
                       [&](LockKind kind) { return testing::otherProcessCanLock(path, kind); });
  };
  for (const OpenMode mode : kAllModes) {
    const std::string label = formatPlace(Stage::Start, openOperation(mode));
    std::unique_ptr<File> file = files_->open("users.dat", mode);
    EXPECT_EQ(othersCanLockAny(), !modeWrites(mode)) << label;
    file->close();
    EXPECT_TRUE(othersCanLock()) << label;
  }
  dir_.writeFile("USERS.DAT", "users");
  {
    const std::unique_ptr<FileLock> lock = files_->lock("users.dat");
    EXPECT_FALSE(othersCanLockAny());
    std::unique_ptr<File> own = files_->open("USERS.DAT", OpenMode::ExistingBytes);
    own->writeAt(0, "U");
    files_->probe("USERS.DAT", OpenMode::ExistingBytes);
    own->close();
    EXPECT_FALSE(othersCanLockAny());  // the lock outlives the file
  }
  EXPECT_TRUE(othersCanLock());
  EXPECT_EQ(dir_.readFile("USERS.DAT"), "Users");
  EXPECT_EQ(syscalls_.openFiles(), 0);
}

// probe() tells what open() would meet, and a write after it, without
// creating, emptying, writing or locking anything.
TEST_F(PosixFileSystemTest, ProbeTellsWhatTheOpenWouldMeet) {
  dir_.makeDir("sys/LOGS");
  dir_.makeDir("sys/misc/promoted.ans");
  dir_.writeFile("sys/msgs", "a file");
  dir_.writeFile("sys/LOGS/RANKLOG.TXT", "log");
  struct Case {
    const char* path;
    OpenMode mode;
    std::vector<testing::Fault> faults;
    std::string failure;
  };
  const Case cases[] = {
      {"sys\\LOGS\\RANKLOG.TXT", OpenMode::Append, {}, "none"},
      {"sys\\logs\\new.txt", OpenMode::Append, {}, "none"},
      {"sys\\LOGS\\new.txt",
       OpenMode::ExistingBytes,
       {},
       fatal(RunError::FileNotFound, Operation::OpenExistingBytes)},
      {"sys\\nope\\new.txt",
       OpenMode::WriteText,
       {},
       fatal(RunError::PathNotFound, Operation::OpenWriteText)},
      {"sys\\msgs\\email.hdr",
       OpenMode::Bytes,
       {},
       fatal(RunError::PathNotFound, Operation::OpenBytes)},
      {"sys\\misc\\promoted.ans",
       OpenMode::WriteText,
       {},
       fatal(RunError::PathFileAccessError, Operation::OpenWriteText)},
      {"sys\\misc\\promoted.ans",
       OpenMode::ReadLines,
       {},
       fatal(RunError::PathFileAccessError, Operation::OpenLines)},
      // A directory that lets no file be created, or on a read-only mount.
      {"sys\\LOGS\\new.txt",
       OpenMode::Append,
       {{.call = Call::Access, .error = EACCES}},
       fatal(RunError::PathFileAccessError, Operation::OpenAppend)},
      {"sys\\LOGS\\new.txt",
       OpenMode::Bytes,
       {{.call = Call::Access, .error = EROFS}},
       fatal(RunError::PermissionDenied, Operation::OpenBytes)},
      // A file that may not be written: an open without fallback fails; one
      // with a fallback gets read access only, and its first write fails.
      {"sys\\LOGS\\RANKLOG.TXT",
       OpenMode::Append,
       {{.call = Call::Access, .error = EACCES}},
       fatal(RunError::PathFileAccessError, Operation::OpenAppend)},
      {"sys\\LOGS\\RANKLOG.TXT",
       OpenMode::WriteText,
       {{.call = Call::Access, .error = EROFS}},
       fatal(RunError::PermissionDenied, Operation::OpenWriteText)},
      {"sys\\LOGS\\RANKLOG.TXT",
       OpenMode::Bytes,
       {{.call = Call::Access, .error = EACCES, .nth = 1},
        {.call = Call::Access, .error = EACCES, .nth = 2}},
       fatal(RunError::PathFileAccessError, Operation::WriteBytes)},
      {"sys\\LOGS\\RANKLOG.TXT",
       OpenMode::ExistingBytes,
       {{.call = Call::Access, .error = EACCES, .nth = 1}},
       "none"},  // write-only will do
      {"sys\\LOGS\\RANKLOG.TXT",
       OpenMode::ExistingBytes,
       {{.call = Call::Access, .error = EACCES, .nth = 1},
        {.call = Call::Access, .error = EACCES, .nth = 2},
        {.call = Call::Access, .error = EACCES, .nth = 3}},
       fatal(RunError::PathFileAccessError, Operation::OpenExistingBytes)},
      {"sys\\LOGS\\RANKLOG.TXT",
       OpenMode::Append,
       {{.call = Call::Access, .error = EIO}},
       fatal(RunError::DeviceIoError, Operation::OpenAppend)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + formatPlace(Stage::Start, openOperation(c.mode)));
    syscalls_.clear();
    for (const testing::Fault& fault : c.faults) syscalls_.inject(fault);
    EXPECT_EQ(failureOf([&] { files_->probe(c.path, c.mode); }), c.failure);
    EXPECT_EQ(syscalls_.faultsHit(), static_cast<int>(c.faults.size()));
    EXPECT_EQ(syscalls_.calls(Call::Pwrite) + syscalls_.calls(Call::Ftruncate), 0);
  }
  EXPECT_EQ(namesIn("sys/LOGS"), std::vector<std::string>{"RANKLOG.TXT"});
  EXPECT_EQ(namesIn("sys/misc/promoted.ans"), std::vector<std::string>{});
  EXPECT_EQ(dir_.readFile("sys/LOGS/RANKLOG.TXT"), "log");
  EXPECT_EQ(syscalls_.openFiles(), 0);
}

}  // namespace
}  // namespace tierling

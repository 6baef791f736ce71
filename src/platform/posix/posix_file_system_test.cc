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
  };
  const Step steps[] = {
      {Call::Stat, Operation::OpenAppend},           // the lookup of a directory on the way
      {Call::ListDirectory, Operation::OpenAppend},  // the lookup of a name in another case
      {Call::Open, Operation::OpenAppend},          {Call::Fstat, Operation::FileLength},
      {Call::Pread, Operation::ReadBytes},          {Call::Pwrite, Operation::WriteBytes},
      {Call::Ftruncate, Operation::CutBack},        {Call::Close, Operation::CloseFile},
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
      syscalls_.inject({.call = step.call, .error = row.error, .nth = 1});
      EXPECT_EQ(failureOf(useTheLog), fatal(row.expected, step.operation))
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
      {"board\\LOGS\\RANKLOG.TXT", top + "/BBS/LOGS/RANKLOG.TXT"},  // through the link
      {"TIERLING.UND", top + "/TIERLING.UND"},
      {rootPath() + "\\bbs\\LOGS", top + "/BBS/LOGS"},
  };
  for (const auto& c : cases) EXPECT_EQ(files_->hostPath(c.dosPath), c.hostPath) << c.dosPath;
  EXPECT_EQ(failureOf([&] { files_->hostPath("BBS\\MISC\\promoted.ans"); }),
            fatal(RunError::PathNotFound, Operation::ResolvePath));
  EXPECT_EQ(failureOf([&] { files_->hostPath("BBS\\a*b"); }),
            fatal(RunError::BadFileName, Operation::ResolvePath));
  syscalls_.inject({.call = Call::RealPath, .error = EIO});
  EXPECT_EQ(failureOf([&] { files_->hostPath("TIERLING.UND"); }),
            fatal(RunError::DeviceIoError, Operation::ResolvePath));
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

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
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

namespace tierling {
namespace {

using testing::Call;
using testing::failureOf;
using testing::fatal;
using testing::Fault;
using testing::LockHolder;
using testing::LockKind;

Operation openOperation(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadLines: return Operation::OpenLines;
    case OpenMode::Append: return Operation::OpenAppend;
    case OpenMode::WriteText:
    case OpenMode::OwnWrite: return Operation::OpenWriteText;
    case OpenMode::Bytes: return Operation::OpenBytes;
    case OpenMode::ExistingBytes:
    case OpenMode::ExistingBytesReadOnly:
    case OpenMode::OwnRead:
    case OpenMode::OwnBytes: return Operation::OpenExistingBytes;
  }
  return Operation::OpenBytes;
}

const char* modeName(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadLines: return "ReadLines";
    case OpenMode::Append: return "Append";
    case OpenMode::WriteText: return "WriteText";
    case OpenMode::Bytes: return "Bytes";
    case OpenMode::ExistingBytes: return "ExistingBytes";
    case OpenMode::ExistingBytesReadOnly: return "ExistingBytesReadOnly";
    case OpenMode::OwnRead: return "OwnRead";
    case OpenMode::OwnWrite: return "OwnWrite";
    case OpenMode::OwnBytes: return "OwnBytes";
  }
  return "?";
}

constexpr OpenMode kBoardModes[] = {OpenMode::ReadLines,     OpenMode::Append,
                                    OpenMode::WriteText,     OpenMode::Bytes,
                                    OpenMode::ExistingBytes, OpenMode::ExistingBytesReadOnly};
constexpr OpenMode kOwnModes[] = {OpenMode::OwnRead, OpenMode::OwnWrite, OpenMode::OwnBytes};
constexpr OpenMode kAllModes[] = {
    OpenMode::ReadLines, OpenMode::Append,        OpenMode::WriteText,
    OpenMode::Bytes,     OpenMode::ExistingBytes, OpenMode::ExistingBytesReadOnly,
    OpenMode::OwnRead,   OpenMode::OwnWrite,      OpenMode::OwnBytes};

bool modeReads(OpenMode mode) { return mode != OpenMode::WriteText; }

bool isOwn(OpenMode mode) {
  return std::find(std::begin(kOwnModes), std::end(kOwnModes), mode) != std::end(kOwnModes);
}

FailureDetail detailOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FatalError& failure) {
    return failure.detail();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

// The user the tests give files and directories that root must not trust.
constexpr uid_t kNobody = 65534;

struct stat hostStat(const std::string& path, bool followLink = true) {
  struct stat info {};
  const int result = followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (result != 0) throw std::runtime_error("cannot stat " + path + ": " + std::strerror(errno));
  return info;
}

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

void changeOwner(const std::string& path, uid_t user, gid_t group) {
  if (::lchown(path.c_str(), user, group) != 0) {
    throw std::runtime_error("cannot chown " + path + ": " + std::strerror(errno));
  }
}

void changeMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot chmod " + path + ": " + std::strerror(errno));
  }
}

void makeFifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) {
    throw std::runtime_error("cannot make a FIFO at " + path + ": " + std::strerror(errno));
  }
}

// A Unix socket bound at `path` (relative, to keep within sun_path), left
// behind once its descriptor is closed.
void makeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("cannot make a socket at " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  if (bound != 0) throw std::runtime_error("cannot bind " + path + ": " + std::strerror(errno));
}

// Ends the test program, saying why, where a call is still waiting when the
// deadline passes: a test of something that must never block fails instead
// of hanging.
class Deadline {
 public:
  explicit Deadline(unsigned seconds) {
    struct sigaction action {};
    action.sa_handler = [](int) {
      constexpr char kMessage[] = "\na file system call blocked: the test's deadline passed\n";
      (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      ::_exit(1);
    };
    ::sigaction(SIGALRM, &action, &previous_);
    ::alarm(seconds);
  }
  ~Deadline() {
    ::alarm(0);
    ::sigaction(SIGALRM, &previous_, nullptr);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  struct sigaction previous_ {};
};

// The board in a scratch directory (the current directory), reached through
// the real file system over syscalls that a test can make fail.
class PosixFileSystemTest : public ::testing::Test {
 protected:
  std::string read(const std::string& dosPath) {
    return files_->open(dosPath, OpenMode::ReadLines)->readAll();
  }
  std::string openFailure(const std::string& dosPath, OpenMode mode) {
    return failureOf([&] { files_->open(dosPath, mode); });
  }
  // A file system that has looked nothing up yet, as a new run's.
  void freshFiles() {
    files_.reset();
    files_ = newPosixFileSystem(syscalls_);
  }
  // The descriptors left open once the file system, and the directories it
  // holds, are gone.
  int leftOpen() {
    files_.reset();
    return syscalls_.openFiles();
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
  // The scratch dir as a DOS path from the root: through the process's own
  // link to its current directory, so that the walk from the root passes
  // only directories that root alone may change (the scratch dir's parent,
  // /tmp, anyone may write, and a run as root refuses it).
  static std::string rootPath() { return "\\proc\\self\\cwd"; }
  // The scratch dir as the system resolves it (/tmp may be a link).
  std::string resolvedDir() const { return std::filesystem::canonical(dir_.path()).string(); }

  testing::ScratchDir dir_;
  testing::FaultySyscalls syscalls_;
  std::unique_ptr<FileSystem> files_ = newPosixFileSystem(syscalls_);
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
  EXPECT_EQ(leftOpen(), 0);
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
      {OpenMode::OwnRead, false, false, true, false},
      {OpenMode::OwnWrite, true, true, true, true},
      {OpenMode::OwnBytes, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(modeName(c.mode));
    freshFiles();
    if (c.createsMissing) {
      EXPECT_EQ(files_->open("LOG.TXT", c.mode)->length(), 0);
      EXPECT_EQ(namesIn("."), std::vector<std::string>{"LOG.TXT"});
      std::filesystem::remove(dir_.at("LOG.TXT"));
    } else {
      EXPECT_EQ(openFailure("log.txt", c.mode),
                fatal(RunError::FileNotFound, openOperation(c.mode)));
      EXPECT_FALSE(dir_.exists("log.txt"));
    }

    dir_.writeFile("log.txt", "0123456789");
    freshFiles();
    std::unique_ptr<File> file = files_->open("LOG.TXT", c.mode);
    EXPECT_EQ(file->length(), c.emptiesExisting ? 0 : 10);
    char buffer[8] = {};
    const std::size_t expectedRead = c.emptiesExisting ? 0 : 4;
    EXPECT_EQ(failureOf([&] { EXPECT_EQ(file->readAt(6, buffer, sizeof buffer), expectedRead); }),
              c.reads ? "none" : fatal(RunError::PathFileAccessError, Operation::ReadBytes));
    if (c.reads && !c.emptiesExisting) {
      EXPECT_EQ(std::string(buffer, 4), "6789");
    }
    // Writes land at the offset asked, also in Append mode.
    EXPECT_EQ(failureOf([&] { file->writeAt(2, "ab"); }),
              c.writes ? "none" : fatal(RunError::PathFileAccessError, Operation::WriteBytes));
    file->close();
    file->close();
    const std::string expected = c.emptiesExisting ? std::string("\0\0ab", 4)
                                 : c.writes        ? "01ab456789"
                                                   : "0123456789";
    EXPECT_EQ(dir_.readFile("log.txt"), expected);
    std::filesystem::remove(dir_.at("log.txt"));
  }
  EXPECT_EQ(leftOpen(), 0);
}

TEST_F(PosixFileSystemTest, ByteModesFallBackToNarrowerAccess) {
  dir_.writeFile("users.dat", "0123456789");
  files_->hostPath("USERS.DAT");  // looked up: only the file's own opens are counted below
  for (const OpenMode mode : {OpenMode::Bytes, OpenMode::ExistingBytes}) {
    SCOPED_TRACE(modeName(mode));
    syscalls_.clear();
    syscalls_.inject({.call = Call::Open, .error = EACCES, .accessMode = O_RDWR});
    std::unique_ptr<File> writeOnly = files_->open("USERS.DAT", mode);
    EXPECT_EQ(failureOf([&] { writeOnly->readAll(); }),
              fatal(RunError::PathFileAccessError, Operation::ReadBytes));
    writeOnly->writeAt(0, "W");
    writeOnly.reset();
    EXPECT_EQ(syscalls_.calls(Call::Open), 2);

    syscalls_.inject({.call = Call::Open, .error = EROFS, .accessMode = O_WRONLY});
    std::unique_ptr<File> readOnly = files_->open("USERS.DAT", mode);
    EXPECT_EQ(readOnly->readAll(), "W123456789");
    EXPECT_EQ(failureOf([&] { readOnly->writeAt(0, "R"); }),
              fatal(RunError::PathFileAccessError, Operation::WriteBytes));
    EXPECT_EQ(failureOf([&] { readOnly->cutBack(0); }),
              fatal(RunError::PathFileAccessError, Operation::CutBack));
    readOnly.reset();
    EXPECT_EQ(syscalls_.calls(Call::Open), 5);

    syscalls_.inject({.call = Call::Open, .error = EPERM, .accessMode = O_RDONLY});
    EXPECT_EQ(openFailure("USERS.DAT", mode),
              fatal(RunError::PathFileAccessError, openOperation(mode)));
    EXPECT_EQ(syscalls_.faultsHit(), 6);
    dir_.writeFile("users.dat", "0123456789");
  }
  EXPECT_EQ(leftOpen(), 0);
}

TEST_F(PosixFileSystemTest, OnlyRefusedAccessFallsBack) {
  dir_.writeFile("users.dat", "x");
  files_->hostPath("users.dat");
  struct Case {
    OpenMode mode;
    int error;
  };
  for (const Case c : {Case{OpenMode::Append, EACCES}, Case{OpenMode::WriteText, EACCES},
                       Case{OpenMode::Bytes, EIO}, Case{OpenMode::ExistingBytes, EMFILE},
                       Case{OpenMode::OwnBytes, EACCES}, Case{OpenMode::OwnWrite, EACCES}}) {
    SCOPED_TRACE(modeName(c.mode));
    syscalls_.clear();
    syscalls_.inject({.call = Call::Open, .error = c.error, .nth = 1});
    EXPECT_NE(openFailure("users.dat", c.mode), "none");
    EXPECT_EQ(syscalls_.calls(Call::Open), 1);
  }
}

// What is no file at a board file's name is refused in every mode, by open,
// probe and lock alike, without ever waiting on it: a FIFO nobody writes or
// reads, a socket, a directory. It is left as it is.
TEST_F(PosixFileSystemTest, NothingButAFileIsTaken) {
  const Deadline deadline(20);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    mode_t kind;
    std::string reason;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& path) { makeFifo(path); }, S_IFIFO,
       "it is a FIFO (a named pipe), not a file"},
      {"a socket", [](const std::string& path) { makeSocket(path); }, S_IFSOCK,
       "it is a socket, not a file"},
      {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); },
       S_IFDIR, std::strerror(EISDIR)},
  };
  dir_.makeDir("BBS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make("BBS/USERS.DAT");
    freshFiles();
    for (const OpenMode mode : kAllModes) {
      SCOPED_TRACE(modeName(mode));
      const std::string refused = fatal(RunError::PathFileAccessError, openOperation(mode));
      EXPECT_EQ(openFailure("bbs\\users.dat", mode), refused);
      EXPECT_EQ(detailOf([&] { files_->open("bbs\\users.dat", mode); }).reason, c.reason);
      EXPECT_EQ(failureOf([&] { files_->probe("bbs\\users.dat", mode); }), refused);
    }
    EXPECT_EQ(failureOf([&] { files_->lock("bbs\\users.dat"); }),
              fatal(RunError::PathFileAccessError, Operation::OpenExistingBytes));
    EXPECT_EQ(files_->facts("bbs\\users.dat")->kind,
              c.kind == S_IFDIR ? FileKind::Directory : FileKind::Other);
    EXPECT_EQ(hostStat(dir_.at("BBS/USERS.DAT"), false).st_mode & S_IFMT, c.kind);
    EXPECT_EQ(namesIn("BBS"), std::vector<std::string>{"USERS.DAT"});
    EXPECT_EQ(leftOpen(), 0);
    std::filesystem::remove_all(dir_.at("BBS/USERS.DAT"));
  }
}

// However a path names a directory (a trailing separator, the root, the
// current directory), it is no file.
TEST_F(PosixFileSystemTest, DirectoryIsNoFileInAnyMode) {
  dir_.makeDir("BBS/MSGS");
  for (const OpenMode mode : kAllModes) {
    for (const std::string path : {"bbs\\msgs", "BBS\\MSGS\\", "\\", ""}) {
      EXPECT_EQ(openFailure(path, mode), fatal(RunError::PathFileAccessError, openOperation(mode)))
          << path << " " << modeName(mode);
    }
  }
  EXPECT_EQ(leftOpen(), 0);
  EXPECT_EQ(namesIn("BBS/MSGS"), std::vector<std::string>{});
}

// The null device, named as a board file, takes every write and reads as
// empty; two runs may write to it at once. The run's own files are regular
// files alone.
TEST_F(PosixFileSystemTest, NullDeviceIsABoardFile) {
  if (::access("/dev/null", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/null here";
  dir_.makeDir("BBS");
  std::filesystem::create_symlink("/dev/null", dir_.at("BBS/RANKLOG.TXT"));
  for (const std::string path : {"\\dev\\null", "bbs\\ranklog.txt"}) {
    for (const OpenMode mode : kBoardModes) {
      SCOPED_TRACE(path + " " + modeName(mode));
      files_->probe(path, mode);
      std::unique_ptr<File> file = files_->open(path, mode);
      if (modeWrites(mode)) file->writeAt(0, "promoted");
      if (modeReads(mode)) {
        EXPECT_EQ(file->readAll(), "");
      }
      EXPECT_EQ(file->length(), 0);
      file->close();
    }
  }
  const std::unique_ptr<FileSystem> otherRun = newPosixFileSystem(syscalls_);
  const std::unique_ptr<File> log = files_->open("\\dev\\null", OpenMode::Append);
  const std::unique_ptr<File> otherLog = otherRun->open("\\dev\\null", OpenMode::Append);
  log->writeAt(0, "one run");
  otherLog->writeAt(0, "the other");
  for (const OpenMode mode : kOwnModes) {
    EXPECT_EQ(openFailure("\\dev\\null", mode),
              fatal(RunError::PermissionDenied, openOperation(mode)))
        << modeName(mode);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.at("BBS/RANKLOG.TXT")));
}

TEST_F(PosixFileSystemTest, MissingOrFileParentIsPathNotFound) {
  dir_.makeDir("BBS");
  dir_.writeFile("BBS/USERS.DAT", "users");
  for (const OpenMode mode : kAllModes) {
    for (const std::string path :
         {"NOPE\\users.dat", "bbs\\logs\\ranklog.txt", "\\nope-tierling\\x", "bbs\\users.dat\\x",
          "BBS\\USERS.DAT\\LOGS\\x"}) {
      EXPECT_EQ(openFailure(path, mode), fatal(RunError::PathNotFound, openOperation(mode)))
          << path << " " << modeName(mode);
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
  EXPECT_EQ(failureOf([&] { files_->facts("BBS\\a;b"); }),
            fatal(RunError::BadFileName, Operation::ResolvePath));
  EXPECT_EQ(syscalls_.calls(Call::Stat) + syscalls_.calls(Call::Open), 0);
}

// Every system error the file system translates, met by every kind of call
// that opening, reading, writing and cutting back a file makes, each time
// on a fresh file system that looks the path up again.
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
      {EINVAL, RunError::DeviceIoError},
      {ENOTDIR, RunError::PathNotFound},
  };
  struct Step {
    Call call;
    const char* path;
    Operation operation;
    int nth = 1;
  };
  const Step steps[] = {
      {Call::Open, ".", Operation::OpenAppend},     // the current directory, held
      {Call::Fstat, ".", Operation::OpenAppend},    // its look at what it holds
      {Call::Stat, "LOGS", Operation::OpenAppend},  // the lookup of a directory on the way
      {Call::Open, "LOGS", Operation::OpenAppend},  // the directory, held
      {Call::Fstat, "LOGS", Operation::OpenAppend},
      // The name as written is missing: is it a link that leads nowhere?
      {Call::Stat, "LOGS/ranklog.txt", Operation::OpenAppend, 2},
      {Call::ListDirectory, "LOGS", Operation::OpenAppend},  // a name in another case
      {Call::Stat, "RANKLOG.TXT", Operation::OpenAppend},
      {Call::Open, "RANKLOG.TXT", Operation::OpenAppend},
      {Call::Fstat, "RANKLOG.TXT", Operation::OpenAppend},  // the open's look at what it reached
      {Call::FcntlLock, "RANKLOG.TXT", Operation::OpenAppend},
      {Call::Flock, "RANKLOG.TXT", Operation::OpenAppend},
      {Call::Fstat, "RANKLOG.TXT", Operation::FileLength, 2},
      {Call::Pread, "RANKLOG.TXT", Operation::ReadBytes},
      {Call::Pwrite, "RANKLOG.TXT", Operation::WriteBytes},
      {Call::Ftruncate, "RANKLOG.TXT", Operation::CutBack},
      {Call::Close, "RANKLOG.TXT", Operation::CloseFile},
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
      SCOPED_TRACE("call " + std::to_string(static_cast<int>(step.call)) + " on " + step.path +
                   ", errno " + std::to_string(row.error));
      freshFiles();
      syscalls_.clear();
      syscalls_.inject(
          {.call = step.call, .error = row.error, .pathEndsWith = step.path, .nth = step.nth});
      // A record lock refused with EACCES is one another process holds.
      const RunError expected = step.call == Call::FcntlLock && row.error == EACCES
                                    ? RunError::PermissionDenied
                                    : row.expected;
      EXPECT_EQ(failureOf(useTheLog), fatal(expected, step.operation));
      EXPECT_EQ(syscalls_.faultsHit(), 1);
    }
  }
  EXPECT_EQ(leftOpen(), 0);
  EXPECT_EQ(dir_.readFile("LOGS/RANKLOG.TXT"), "log");
}

TEST_F(PosixFileSystemTest, MissingFileIsFileNotFoundOnlyWhereItMustExist) {
  dir_.makeDir("BBS");
  for (const OpenMode mode : kAllModes) {
    syscalls_.clear();
    syscalls_.inject({.call = Call::Open, .error = ENOENT, .pathEndsWith = "file"});
    const bool mustExist = mode == OpenMode::ReadLines || mode == OpenMode::ExistingBytes ||
                           mode == OpenMode::ExistingBytesReadOnly || mode == OpenMode::OwnRead ||
                           mode == OpenMode::OwnBytes;
    EXPECT_EQ(
        openFailure("BBS\\file", mode),
        fatal(mustExist ? RunError::FileNotFound : RunError::PathNotFound, openOperation(mode)))
        << modeName(mode);
  }
}

TEST_F(PosixFileSystemTest, InterruptedCallsAreMadeAgain) {
  dir_.writeFile("USERS.DAT", "0123456789");
  for (const Call call : {Call::Stat, Call::ListDirectory, Call::Open, Call::Fstat, Call::FcntlLock,
                          Call::Flock, Call::Pread, Call::Pwrite, Call::Ftruncate, Call::Fsync}) {
    freshFiles();
    syscalls_.clear();
    syscalls_.inject({.call = call, .error = EINTR, .nth = 1});
    std::unique_ptr<File> file = files_->open("users.dat", OpenMode::Bytes);
    EXPECT_EQ(file->length(), 10);
    char buffer[4];
    EXPECT_EQ(file->readAt(0, buffer, 4), 4u);
    file->writeAt(10, "ab");
    file->cutBack(10);
    file->flush();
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
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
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
  EXPECT_EQ(leftOpen(), 0);
  EXPECT_EQ(dir_.readFile("promoted.ans"), "frame");
}

// Faults follow a file by the path it was opened from, and nth counts only matching calls.
TEST_F(PosixFileSystemTest, FaultsMatchByPathAndTurn) {
  dir_.makeDir("bbs/msgs");
  syscalls_.inject(
      {.call = Call::Pwrite, .error = ENOSPC, .pathEndsWith = "msgs/email.hdr", .nth = 2});
  std::unique_ptr<File> texts = files_->open("BBS\\MSGS\\email.dat", OpenMode::Bytes);
  std::unique_ptr<File> headers = files_->open("BBS\\MSGS\\email.hdr", OpenMode::Bytes);
  texts->writeAt(0, "t1");
  headers->writeAt(0, "h1");
  texts->writeAt(2, "t2");
  EXPECT_EQ(failureOf([&] { headers->writeAt(2, "h2"); }),
            fatal(RunError::DiskFull, Operation::WriteBytes));
  headers->writeAt(2, "h3");
  EXPECT_EQ(syscalls_.faultsHit(), 1);
  EXPECT_EQ(syscalls_.calls(Call::Pwrite), 5);
  EXPECT_EQ(dir_.readFile("bbs/msgs/email.dat"), "t1t2");
  EXPECT_EQ(dir_.readFile("bbs/msgs/email.hdr"), "h1h3");
}

TEST_F(PosixFileSystemTest, HostPathIsResolvedAsOpenFindsTheFile) {
  dir_.makeDir("BBS/LOGS");
  dir_.writeFile("BBS/LOGS/RANKLOG.TXT", "log");
  std::filesystem::create_directory_symlink(dir_.at("BBS"), dir_.at("board"));
  const std::string top = resolvedDir();
  const struct {
    std::string dosPath;
    std::string hostPath;
  } cases[] = {
      {"bbs\\logs\\ranklog.txt", top + "/BBS/LOGS/RANKLOG.TXT"},  // names found ignoring case
      {"BBS\\LOGS\\new.txt", top + "/BBS/LOGS/new.txt"},          // a new file as written
      {"bbs\\..\\BBS\\.\\LOGS\\RANKLOG.TXT", top + "/BBS/LOGS/RANKLOG.TXT"},
      {"board\\LOGS\\RANKLOG.TXT", top + "/BBS/LOGS/RANKLOG.TXT"},  // where the link leads
      {"TIERLING.UND", top + "/TIERLING.UND"},
      {rootPath() + "\\bbs\\LOGS", top + "/BBS/LOGS"},
  };
  for (const auto& c : cases) EXPECT_EQ(files_->hostPath(c.dosPath), c.hostPath) << c.dosPath;
  EXPECT_EQ(failureOf([&] { files_->hostPath("BBS\\MISC\\promoted.ans"); }),
            fatal(RunError::PathNotFound, Operation::ResolvePath));
  EXPECT_EQ(failureOf([&] { files_->hostPath("BBS\\a*b"); }),
            fatal(RunError::BadFileName, Operation::ResolvePath));
  // The current directory is resolved once, by the first lookup that needs
  // it; where the system cannot say where it is, paths stay relative to it.
  freshFiles();
  syscalls_.inject({.call = Call::RealPath, .error = EIO});
  EXPECT_EQ(files_->hostPath("TIERLING.UND"), "TIERLING.UND");
  EXPECT_EQ(files_->hostPath("bbs\\logs\\ranklog.txt"), "BBS/LOGS/RANKLOG.TXT");
  syscalls_.clear();
  EXPECT_EQ(files_->hostPath("BBS\\LOGS\\RANKLOG.TXT"), "BBS/LOGS/RANKLOG.TXT");
}

TEST_F(PosixFileSystemTest, RenameReplacesAndRemoveUnlinks) {
  dir_.makeDir("BBS");
  dir_.writeFile("BBS/TIERLING.UND", "torn");
  dir_.writeFile("BBS/TIERLING.UNX", "older");
  std::filesystem::create_symlink("TIERLING.UNX", dir_.at("BBS/LINK.UND"));
  files_->rename("bbs\\tierling.und", "BBS\\tierling.unx");
  EXPECT_EQ(namesIn("BBS"), (std::vector<std::string>{"LINK.UND", "TIERLING.UNX"}));
  EXPECT_EQ(dir_.readFile("BBS/TIERLING.UNX"), "torn");
  // A link is renamed and removed itself, never what it leads to.
  files_->rename("BBS\\LINK.UND", "BBS\\LINK.UNX");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.at("BBS/LINK.UNX")));
  files_->remove("BBS\\LINK.UNX");
  EXPECT_EQ(namesIn("BBS"), std::vector<std::string>{"TIERLING.UNX"});
  files_->remove("BBS\\TIERLING.UNX");
  EXPECT_EQ(namesIn("BBS"), std::vector<std::string>{});
  EXPECT_EQ(failureOf([&] { files_->remove("BBS\\TIERLING.UNX"); }),
            fatal(RunError::FileNotFound, Operation::RemoveFile));
  EXPECT_EQ(failureOf([&] { files_->rename("BBS\\gone", "BBS\\x"); }),
            fatal(RunError::FileNotFound, Operation::RenameFile));
  EXPECT_EQ(failureOf([&] { files_->remove("NONE\\x"); }),
            fatal(RunError::PathNotFound, Operation::RemoveFile));
  dir_.writeFile("BBS/a", "a");
  syscalls_.inject({.call = Call::Rename, .error = EIO});
  syscalls_.inject({.call = Call::Unlink, .error = EROFS});
  EXPECT_EQ(failureOf([&] { files_->rename("BBS\\a", "BBS\\b"); }),
            fatal(RunError::DeviceIoError, Operation::RenameFile));
  EXPECT_EQ(failureOf([&] { files_->remove("BBS\\a"); }),
            fatal(RunError::PermissionDenied, Operation::RemoveFile));
  EXPECT_EQ(dir_.readFile("BBS/a"), "a");
}

// A directory entry is flushed through the directory that holds it, which
// stays held.
TEST_F(PosixFileSystemTest, FlushesFileAndDirectory) {
  dir_.makeDir("BBS");
  std::unique_ptr<File> file = files_->open("BBS\\TIERLING.UND", OpenMode::OwnWrite);
  file->writeAt(0, "journal");
  file->flush();
  EXPECT_EQ(syscalls_.calls(Call::Fsync), 1);
  syscalls_.inject({.call = Call::Fsync, .error = EIO, .nth = 1});
  EXPECT_EQ(failureOf([&] { file->flush(); }),
            fatal(RunError::DeviceIoError, Operation::FlushFile));
  file->close();

  syscalls_.clear();
  files_->flushDirectoryOf("BBS\\TIERLING.UND");
  EXPECT_EQ(syscalls_.calls(Call::Fsync), 1);
  EXPECT_EQ(syscalls_.calls(Call::Open) + syscalls_.calls(Call::Close), 0);
  // A file system that cannot flush a directory has nothing more to do.
  syscalls_.inject({.call = Call::Fsync, .error = EINVAL, .nth = 1});
  EXPECT_EQ(failureOf([&] { files_->flushDirectoryOf("BBS\\TIERLING.UND"); }), "none");
  syscalls_.inject({.call = Call::Fsync, .error = EIO, .pathEndsWith = "BBS"});
  EXPECT_EQ(failureOf([&] { files_->flushDirectoryOf("bbs\\tierling.und"); }),
            fatal(RunError::DeviceIoError, Operation::FlushDirectory));
  EXPECT_EQ(failureOf([&] { files_->flushDirectoryOf("NONE\\x"); }),
            fatal(RunError::PathNotFound, Operation::FlushDirectory));
  EXPECT_EQ(leftOpen(), 0);
}

// What a failure names: the DOS path as given and the host path it reached,
// resolved as far as it exists and the rest as written; and the system's
// reason or what the file system itself found wrong.
TEST_F(PosixFileSystemTest, FailuresNameTheFileAsTheBoardAndTheHostDo) {
  dir_.makeDir("bbs/data");
  dir_.writeFile("bbs/data/USERS.DAT", "abc");
  std::filesystem::create_symlink("/dev/full", dir_.at("bbs/full.ans"));
  std::filesystem::create_symlink("data/USERS.DAT", dir_.at("bbs/TIERLING.UND"));
  const std::string root = resolvedDir();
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
       {"bbs\\full.ans (" + root + "/bbs/full.ans)", "No space left on device"}},
      {"the run's own file through a link",
       [&] { files_->open("bbs\\tierling.und", OpenMode::OwnWrite); },
       {"bbs\\tierling.und (" + root + "/bbs/TIERLING.UND)",
        "it is a symbolic link, which is never followed; it is left as it is"}},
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
      SCOPED_TRACE(modeName(mode));
      const bool writes = modeWrites(mode);
      EXPECT_EQ(openFailure("EMAIL.DAT", mode),
                writes ? fatal(RunError::PermissionDenied, openOperation(mode)) : "none");
      EXPECT_EQ(failureOf([&] { files_->probe("EMAIL.DAT", mode); }),
                mode != OpenMode::ReadLines ? fatal(RunError::PermissionDenied, openOperation(mode))
                                            : "none");
    }
    EXPECT_EQ(failureOf([&] { files_->lock("email.dat"); }),
              fatal(RunError::PermissionDenied, Operation::OpenExistingBytes));
    EXPECT_EQ(detailOf([&] { files_->lock("email.dat"); }).reason,
              "in use: another program holds a lock on it");
    EXPECT_EQ(dir_.readFile("email.dat"), "messages");
  }
  EXPECT_EQ(leftOpen(), 0);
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
    SCOPED_TRACE(modeName(mode));
    std::unique_ptr<File> file = files_->open("users.dat", mode);
    EXPECT_EQ(othersCanLockAny(), !modeWrites(mode));
    file->close();
    EXPECT_TRUE(othersCanLock());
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
  EXPECT_EQ(leftOpen(), 0);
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
      {"sys\\logs\\new.und", OpenMode::OwnWrite, {}, "none"},
      {"sys\\LOGS\\new.txt",
       OpenMode::ExistingBytes,
       {},
       fatal(RunError::FileNotFound, Operation::OpenExistingBytes)},
      {"sys\\LOGS\\new.und",
       OpenMode::OwnRead,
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
       OpenMode::OwnBytes,
       {{.call = Call::Access, .error = EACCES}},
       fatal(RunError::PathFileAccessError, Operation::OpenExistingBytes)},  // no fallback
      {"sys\\LOGS\\RANKLOG.TXT",
       OpenMode::Append,
       {{.call = Call::Access, .error = EIO}},
       fatal(RunError::DeviceIoError, Operation::OpenAppend)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + modeName(c.mode));
    syscalls_.clear();
    for (const testing::Fault& fault : c.faults) syscalls_.inject(fault);
    EXPECT_EQ(failureOf([&] { files_->probe(c.path, c.mode); }), c.failure);
    EXPECT_EQ(syscalls_.faultsHit(), static_cast<int>(c.faults.size()));
    EXPECT_EQ(syscalls_.calls(Call::Pwrite) + syscalls_.calls(Call::Ftruncate), 0);
  }
  EXPECT_EQ(namesIn("sys/LOGS"), std::vector<std::string>{"RANKLOG.TXT"});
  EXPECT_EQ(namesIn("sys/misc/promoted.ans"), std::vector<std::string>{});
  EXPECT_EQ(dir_.readFile("sys/LOGS/RANKLOG.TXT"), "log");
  EXPECT_EQ(leftOpen(), 0);
}

// What facts() tells of each kind of entry, and that it neither makes nor
// keeps anything open but the directories on the way.
TEST_F(PosixFileSystemTest, FactsTellWhatIsAtTheName) {
  dir_.makeDir("BBS/MSGS");
  dir_.writeFile("BBS/USERS.DAT", "0123456789");
  std::filesystem::create_symlink("USERS.DAT", dir_.at("BBS/users.lnk"));
  std::filesystem::create_symlink("GONE.DAT", dir_.at("BBS/gone.lnk"));
  std::filesystem::create_symlink("/dev/null", dir_.at("BBS/null.ans"));
  makeFifo(dir_.at("BBS/PIPE"));
  const struct stat users = hostStat(dir_.at("BBS/USERS.DAT"));
  const struct stat msgs = hostStat(dir_.at("BBS/MSGS"));
  const struct stat null = hostStat("/dev/null");
  const struct Case {
    const char* dosPath;
    std::optional<FileFacts> facts;
  } cases[] = {
      {"bbs\\nothing.dat", std::nullopt},
      {"bbs\\users.dat", FileFacts{FileKind::Regular, false, identityOf(users), 10}},
      {"BBS\\USERS.LNK", FileFacts{FileKind::Regular, true, identityOf(users), 10}},
      {"BBS\\GONE.LNK",
       FileFacts{FileKind::Other, true, identityOf(hostStat(dir_.at("BBS/gone.lnk"), false)), 0}},
      {"\\dev\\null", FileFacts{FileKind::Device, false, identityOf(null), 0}},
      {"BBS\\NULL.ANS", FileFacts{FileKind::Device, true, identityOf(null), 0}},
      {"BBS\\MSGS", FileFacts{FileKind::Directory, false, identityOf(msgs), msgs.st_size}},
      {"BBS\\PIPE",
       FileFacts{FileKind::Other, false, identityOf(hostStat(dir_.at("BBS/PIPE"))), 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(files_->facts(c.dosPath), c.facts) << c.dosPath;
  const struct stat current = hostStat(".");
  EXPECT_EQ(files_->currentDirectory(),
            (FileFacts{FileKind::Directory, false, identityOf(current), current.st_size}));
  EXPECT_EQ(failureOf([&] { files_->facts("NONE\\USERS.DAT"); }),
            fatal(RunError::PathNotFound, Operation::ResolvePath));
  syscalls_.inject({.call = Call::Stat, .error = EIO, .pathEndsWith = "BBS/USERS.DAT"});
  EXPECT_EQ(failureOf([&] { files_->facts("BBS\\USERS.DAT"); }),
            fatal(RunError::DeviceIoError, Operation::ResolvePath));
  EXPECT_FALSE(dir_.exists("BBS/GONE.DAT"));
  EXPECT_FALSE(dir_.exists("BBS/nothing.dat"));
  EXPECT_EQ(leftOpen(), 0);
}

// The run's own files never go through a link, and an existing one is taken
// only where it is a regular file of the run's user, or of the board's
// owner, that no one else may write. What is refused is left as it is.
TEST_F(PosixFileSystemTest, OwnFilesAreTakenOnlyWhereTheyAreTheRunsAlone) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void()> make;
    bool needsRoot;
    std::string reason;  // "" where the file is taken
  };
  const auto journal = [&](mode_t mode) {
    dir_.writeFile("TIERLING.UND", "journal");
    changeMode(dir_.at("TIERLING.UND"), mode);
  };
  const Case cases[] = {
      {"a link to a file",
       [&] {
         dir_.writeFile("OTHER.DAT", "other");
         std::filesystem::create_symlink("OTHER.DAT", dir_.at("TIERLING.UND"));
       },
       false, "it is a symbolic link, which is never followed; it is left as it is"},
      {"a link that leads nowhere",
       [&] { std::filesystem::create_symlink("OTHER.DAT", dir_.at("TIERLING.UND")); }, false,
       "it is a symbolic link, which is never followed; it is left as it is"},
      {"a file its group may write", [&] { journal(0664); }, false,
       "its group may write it; it is left as it is"},
      {"a file anyone may write", [&] { journal(0646); }, false,
       "anyone may write it; it is left as it is"},
      {"a file of another user",
       [&] {
         journal(0644);
         changeOwner(dir_.at("TIERLING.UND"), kNobody, kNobody);
       },
       true,
       "it belongs to uid 65534, neither the user this program acts as nor the board's owner; "
       "it is left as it is"},
      {"a file of the run's user", [&] { journal(0644); }, false, ""},
      {"a file of the run's user that it alone may read", [&] { journal(0600); }, false, ""},
      {"a file of the board's owner",
       [&] {
         journal(0644);
         changeOwner(dir_.at("TIERLING.UND"), kNobody, kNobody);
         changeOwner(dir_.path(), kNobody, kNobody);
       },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    for (const OpenMode mode : kOwnModes) {
      SCOPED_TRACE(modeName(mode));
      changeOwner(dir_.path(), ::geteuid(), ::getegid());
      c.make();
      const std::filesystem::file_status before =
          std::filesystem::symlink_status(dir_.at("TIERLING.UND"));
      const std::vector<std::string> names = namesIn(".");
      freshFiles();
      const std::string expected =
          c.reason.empty() ? "none" : fatal(RunError::PermissionDenied, openOperation(mode));
      EXPECT_EQ(failureOf([&] { files_->probe("tierling.und", mode); }), expected);
      if (c.reason.empty()) {
        EXPECT_EQ(openFailure("tierling.und", mode), "none");
      } else {
        EXPECT_EQ(detailOf([&] { files_->open("tierling.und", mode); }).reason, c.reason);
        EXPECT_EQ(namesIn("."), names);
        EXPECT_EQ(std::filesystem::symlink_status(dir_.at("TIERLING.UND")).type(), before.type());
        EXPECT_EQ(std::filesystem::symlink_status(dir_.at("TIERLING.UND")).permissions(),
                  before.permissions());
        if (before.type() == std::filesystem::file_type::regular) {
          EXPECT_EQ(dir_.readFile("TIERLING.UND"), "journal");
        }
      }
      EXPECT_EQ(leftOpen(), 0);
      for (const std::string& name : namesIn(".")) std::filesystem::remove(dir_.at(name));
    }
  }
}

// The run's own file made new belongs to the run's user, who alone may read
// and write it, whatever the process's file mode mask lets through.
TEST_F(PosixFileSystemTest, OwnFileIsMadeForItsOwnerAlone) {
  const mode_t mask = ::umask(0);
  std::unique_ptr<File> journal = files_->open("TIERLING.UND", OpenMode::OwnWrite);
  ::umask(mask);
  journal->writeAt(0, "journal");
  EXPECT_EQ(journal->readAll(), "journal");
  journal->close();
  const struct stat made = hostStat(dir_.at("TIERLING.UND"));
  EXPECT_EQ(made.st_mode & 07777, 0600u);
  EXPECT_EQ(made.st_uid, ::geteuid());
  EXPECT_EQ(files_->open("TIERLING.UND", OpenMode::OwnRead)->readAll(), "journal");
}

// Each DOS path is looked up once: a directory on the way swapped for a link
// to another directory afterwards changes nothing, for that path and for
// every other path that names the directory alike.
TEST_F(PosixFileSystemTest, DirectoriesSwappedAfterTheLookupChangeNothing) {
  dir_.makeDir("BBS/LOGS");
  dir_.makeDir("ELSEWHERE");
  EXPECT_EQ(files_->facts("bbs\\logs\\ranklog.txt"), std::nullopt);
  std::filesystem::rename(dir_.at("BBS/LOGS"), dir_.at("BBS/LOGS.OLD"));
  std::filesystem::create_directory_symlink("../ELSEWHERE", dir_.at("BBS/LOGS"));
  files_->open("bbs\\logs\\ranklog.txt", OpenMode::Append)->writeAt(0, "log");
  files_->open("bbs\\logs\\TIERLING.UND", OpenMode::OwnWrite)->writeAt(0, "journal");
  EXPECT_EQ(namesIn("BBS/LOGS.OLD"), (std::vector<std::string>{"TIERLING.UND", "ranklog.txt"}));
  EXPECT_EQ(dir_.readFile("BBS/LOGS.OLD/ranklog.txt"), "log");
  EXPECT_EQ(namesIn("ELSEWHERE"), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.at("BBS/LOGS")));
}

// Once a file has been seen at a name, by any of the file system's
// operations, another file put there meanwhile is refused in every mode,
// and left as it is.
TEST_F(PosixFileSystemTest, FileReplacedAfterItWasSeenIsRefused) {
  const struct {
    const char* by;
    std::function<void()> see;
  } sightings[] = {
      {"facts", [&] { files_->facts("USERS.DAT"); }},
      {"an open", [&] { files_->open("users.dat", OpenMode::ReadLines); }},
      {"a probe", [&] { files_->probe("users.dat", OpenMode::ExistingBytes); }},
      {"a lock", [&] { files_->lock("users.dat"); }},
  };
  const std::string replaced =
      "it is another file than the one found there before in this run: it was replaced meanwhile";
  for (const auto& sighting : sightings) {
    SCOPED_TRACE(sighting.by);
    dir_.writeFile("USERS.DAT", "users");
    freshFiles();
    sighting.see();
    dir_.writeFile("OTHER.DAT", "other");
    std::filesystem::rename(dir_.at("OTHER.DAT"), dir_.at("USERS.DAT"));
    for (const OpenMode mode : kAllModes) {
      SCOPED_TRACE(modeName(mode));
      const std::string refused = fatal(RunError::PermissionDenied, openOperation(mode));
      EXPECT_EQ(openFailure("users.dat", mode), refused);
      EXPECT_EQ(detailOf([&] { files_->open("users.dat", mode); }).reason, replaced);
      EXPECT_EQ(failureOf([&] { files_->probe("users.dat", mode); }), refused);
    }
    EXPECT_EQ(failureOf([&] { files_->lock("users.dat"); }),
              fatal(RunError::PermissionDenied, Operation::OpenExistingBytes));
    EXPECT_EQ(failureOf([&] { files_->facts("users.dat"); }),
              fatal(RunError::PermissionDenied, Operation::ResolvePath));
    EXPECT_EQ(dir_.readFile("USERS.DAT"), "other");
    EXPECT_EQ(leftOpen(), 0);
  }
}

// A name the file system itself renamed or removed is forgotten, by every
// DOS path that reaches it, so that a new file of that name is taken.
TEST_F(PosixFileSystemTest, RenameAndRemoveForgetTheFileSeen) {
  dir_.writeFile("TIERLING.UND", "first");
  dir_.writeFile("TIERLING.UNX", "second");
  EXPECT_EQ(files_->open("TIERLING.UND", OpenMode::OwnRead)->readAll(), "first");
  ASSERT_TRUE(files_->facts("TIERLING.UNX"));

  // A second name keeps the removed file, so that the new one is another.
  std::filesystem::create_hard_link(dir_.at("TIERLING.UND"), dir_.at("KEPT.UND"));
  files_->remove("tierling.und");
  dir_.writeFile("TIERLING.UND", "made again");
  EXPECT_EQ(files_->open("TIERLING.UND", OpenMode::OwnRead)->readAll(), "made again");

  files_->rename("TIERLING.UNX", "TIERLING.UND");
  EXPECT_EQ(files_->open("TIERLING.UND", OpenMode::OwnRead)->readAll(), "second");
  dir_.writeFile("TIERLING.UNX", "third");
  EXPECT_EQ(files_->open("TIERLING.UNX", OpenMode::OwnBytes)->readAll(), "third");

  // Put there behind the file system's back, a new file is another file.
  std::filesystem::rename(dir_.at("TIERLING.UND"), dir_.at("TIERLING.OLD"));
  dir_.writeFile("TIERLING.UND", "planted");
  EXPECT_EQ(openFailure("TIERLING.UND", OpenMode::OwnRead),
            fatal(RunError::PermissionDenied, Operation::OpenExistingBytes));
}

// Root acting on a board that root owns trusts nothing another user could
// change; on a board another user owns, it has taken that user's rights
// before, and the file system's guard is off.
class RootGuardTest : public PosixFileSystemTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || hostStat(".").st_uid != 0) {
      GTEST_SKIP() << "needs root in a directory root owns";
    }
  }
};

// A directory on the way, the current one included, that another user owns
// or a group other than root's or anyone may write is refused, naming it, by
// every operation, for as long as it stays so.
TEST_F(RootGuardTest, RefusesDirectoriesAnotherUserCouldChange) {
  const std::string top = resolvedDir();
  struct Case {
    const char* what;
    const char* directory;  // relative to the scratch dir
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string about;   // "" where the board is taken
    std::string reason;  // how it begins
  };
  const Case cases[] = {
      {"a directory its group may write", "BBS", 0, kNobody, 0775,
       "BBS\\LOGS\\RANKLOG.TXT (" + top + "/BBS)",
       "its group (gid 65534) may write it, and so add, remove or replace its files"},
      {"a directory anyone may write", "BBS/LOGS", 0, 0, 0777,
       "BBS\\LOGS\\RANKLOG.TXT (" + top + "/BBS/LOGS)",
       "anyone may write it, and so add, remove or replace its files"},
      {"a directory of another user", "BBS", kNobody, kNobody, 0755,
       "BBS\\LOGS\\RANKLOG.TXT (" + top + "/BBS)", "it belongs to uid 65534, not to root"},
      {"the current directory, its group may write", ".", 0, kNobody, 0775, top,
       "its group (gid 65534) may write it, and so add, remove or replace its files"},
      {"a directory root's group may write", "BBS", 0, 0, 0775, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.makeDir("BBS/LOGS");
    dir_.writeFile("BBS/LOGS/RANKLOG.TXT", "log");
    changeOwner(dir_.at(c.directory), c.owner, c.group);
    changeMode(dir_.at(c.directory), c.mode);
    freshFiles();
    if (c.about.empty()) {
      EXPECT_EQ(read("BBS\\LOGS\\RANKLOG.TXT"), "log");
    } else {
      for (int again = 0; again < 2; ++again) {
        const FailureDetail detail =
            detailOf([&] { files_->open("BBS\\LOGS\\RANKLOG.TXT", OpenMode::Append); });
        EXPECT_EQ(detail.about, c.about);
        EXPECT_TRUE(detail.reason.starts_with(c.reason)) << detail.reason;
        EXPECT_EQ(failureOf([&] { files_->open("BBS\\LOGS\\RANKLOG.TXT", OpenMode::Append); }),
                  fatal(RunError::PermissionDenied, Operation::OpenAppend));
        EXPECT_EQ(failureOf([&] { files_->facts("BBS\\LOGS\\NEW.TXT"); }),
                  fatal(RunError::PermissionDenied, Operation::ResolvePath));
        EXPECT_EQ(failureOf([&] { files_->open("BBS\\LOGS\\NEW.TXT", OpenMode::WriteText); }),
                  fatal(RunError::PermissionDenied, Operation::OpenWriteText));
      }
      EXPECT_EQ(namesIn("BBS/LOGS"), std::vector<std::string>{"RANKLOG.TXT"});
    }
    EXPECT_EQ(leftOpen(), 0);
    changeOwner(dir_.at(c.directory), 0, 0);
    changeMode(dir_.at(c.directory), 0755);
    std::filesystem::remove_all(dir_.at("BBS"));
  }
}

// A file that another user owns, or a group other than root's or anyone may
// write, is refused where the run reads it as lines (TIERLING.CFG) or writes
// it, and left as it is; read as bytes, it is only read.
TEST_F(RootGuardTest, RefusesFilesAnotherUserCouldChangeWhereItReadsLinesOrWrites) {
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string reason;
  };
  const Case cases[] = {
      {"a file of another user", kNobody, kNobody, 0644, "it belongs to uid 65534, not to root"},
      {"a file its group may write", 0, kNobody, 0664, "its group (gid 65534) may write it"},
      {"a file anyone may write", 0, 0, 0646, "anyone may write it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.writeFile("USERS.DAT", "users");
    changeOwner(dir_.at("USERS.DAT"), c.owner, c.group);
    changeMode(dir_.at("USERS.DAT"), c.mode);
    freshFiles();
    for (const OpenMode mode : kAllModes) {
      SCOPED_TRACE(modeName(mode));
      const bool takes = mode == OpenMode::ExistingBytesReadOnly;
      const std::string expected =
          takes ? "none" : fatal(RunError::PermissionDenied, openOperation(mode));
      EXPECT_EQ(failureOf([&] { files_->probe("users.dat", mode); }), expected);
      EXPECT_EQ(openFailure("users.dat", mode), expected);
      if (!takes && !isOwn(mode)) {
        EXPECT_TRUE(
            detailOf([&] { files_->open("users.dat", mode); }).reason.starts_with(c.reason));
      }
    }
    EXPECT_EQ(failureOf([&] { files_->lock("users.dat"); }),
              fatal(RunError::PermissionDenied, Operation::OpenExistingBytes));
    EXPECT_EQ(dir_.readFile("USERS.DAT"), "users");
    EXPECT_EQ(leftOpen(), 0);
    std::filesystem::remove(dir_.at("USERS.DAT"));
  }
}

// A board that root alone can change is worked on as any other.
TEST_F(RootGuardTest, TakesABoardRootAloneCanChange) {
  dir_.makeDir("BBS/LOGS");
  dir_.writeFile("BBS/USERS.DAT", "users");
  dir_.writeFile("BBS/LOGS/RANKLOG.TXT", "log");
  changeMode(dir_.at("BBS/USERS.DAT"), 0644);
  changeMode(dir_.at("BBS/LOGS/RANKLOG.TXT"), 0664);  // root's own group may write it
  for (const OpenMode mode : kAllModes) {
    SCOPED_TRACE(modeName(mode));
    for (const std::string path : {"bbs\\users.dat", "bbs\\logs\\ranklog.txt"}) {
      if (path == "bbs\\logs\\ranklog.txt" && isOwn(mode)) {
        continue;  // the run's own files no group may write, root's or another
      }
      EXPECT_EQ(failureOf([&] { files_->probe(path, mode); }), "none") << path;
      EXPECT_EQ(openFailure(path, mode), "none") << path;
    }
  }
  EXPECT_EQ(failureOf([&] { files_->open("BBS\\LOGS\\NEW.TXT", OpenMode::WriteText); }), "none");
  EXPECT_EQ(failureOf([&] { files_->lock("BBS\\USERS.DAT"); }), "none");
  EXPECT_EQ(leftOpen(), 0);
}

}  // namespace
}  // namespace tierling

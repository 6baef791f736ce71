/*
 * Runs the Windows file system against real files in a scratch directory and checks both the bytes
 * left on disk and the exact error and operation of each refusal. Relative DOS paths, raw Win32
 * calls and the scratch directory's own helpers must all reach the same files, so the tests rely
 * on the scratch directory being the current one. Contention is played out inside one process:
 * small classes hold plain Win32 handles and locks as another program would. Scopes matter
 * throughout, since closing a handle or dropping a returned object is what releases a file or its
 * lock. Parts that depend on the host, such as links, pipes and special files, skip themselves
 * where these are not to be had.
 */
#include "platform/windows/windows_file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "platform/file_system.h"
#include "testing/scratch_dir.h"
#include "testing/stage_helpers.h"

namespace tierling {
namespace {

using testing::failureOf;
using testing::fatal;

// Turns each char into one wchar_t with no code page conversion, which is right for ASCII only.
// Paths given to it must stay ASCII.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A handle of another program on a file, with the sharing it allows others.
class OtherProgram {
 public:
  // OPEN_EXISTING never makes a file, so a missing one leaves INVALID_HANDLE_VALUE. The
  // constructor reports nothing; a test has to check handle() before relying on the file being
  // held.
  OtherProgram(const std::string& path, DWORD sharing)
      : handle_(CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OtherProgram() {
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, not with null, so this is the value
    // to compare with.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  // The object owns its handle; a copy would close the same handle twice.
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// A drive letter this machine does not have.
std::string missingDrive() {
  // Bit 0 stands for A, so Y is bit 24. The search runs from Y down to D: with Y taken and X (bit
  // 23) free it gives "X:". Z is not tried; the host paths further down use it.
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Y'; letter > 'C'; --letter) {
    if ((drives & (1u << (letter - 'A'))) == 0) return std::string(1, letter) + ":";
  }
  // Reached when D to Y are all in use. The caller must check for it, or its paths would lose
  // their drive and name something else.
  return "";
}

class WindowsFileSystemTest : public ::testing::Test {
 protected:
  // The file from an open that goes through is dropped inside the lambda, so it does not stay open
  // into the next check.
  std::string openFailure(const std::string& dosPath, OpenMode mode) {
    return failureOf([&] { files_->open(dosPath, mode); });
  }

  // Declared before the file system, so it is made first and destroyed last. The file system keeps
  // hold of directories it has looked up, and has to let go before the scratch directory goes.
  testing::ScratchDir dir_;
  std::unique_ptr<FileSystem> files_ = newWindowsFileSystem();
};

// Each opened file is a temporary that dies at the end of its statement, so it is closed before a
// later line opens the same name.
TEST_F(WindowsFileSystemTest, ModesCreateEmptyAndKeepAsTheyShould) {
  dir_.makeDir("BBS");
  files_->open("BBS\\USERS.DAT", OpenMode::Bytes)->writeAt(0, "users");
  files_->open("BBS\\LOG.TXT", OpenMode::Append)->writeAt(0, "log");
  files_->open("BBS\\BULLETIN.ANS", OpenMode::WriteText)->writeAt(0, "old bulletin");
  // WriteText has to empty the file first. Writing "new" over the start of "old bulletin" without
  // that would leave "new bulletin".
  files_->open("BBS\\BULLETIN.ANS", OpenMode::WriteText)->writeAt(0, "new");
  // Offset 5 is the length of "users", so the write extends the file to "users!" and shows that
  // this mode keeps what was there.
  files_->open("BBS\\USERS.DAT", OpenMode::ExistingBytes)->writeAt(5, "!");
  EXPECT_EQ(dir_.readFile("BBS/USERS.DAT"), "users!");
  EXPECT_EQ(dir_.readFile("BBS/LOG.TXT"), "log");
  EXPECT_EQ(dir_.readFile("BBS/BULLETIN.ANS"), "new");
  EXPECT_EQ(files_->open("BBS\\LOG.TXT", OpenMode::ReadLines)->readAll(), "log");
  EXPECT_EQ(openFailure("BBS\\NONE.DAT", OpenMode::ReadLines),
            fatal(RunError::FileNotFound, Operation::OpenLines));
  EXPECT_EQ(openFailure("BBS\\NONE.DAT", OpenMode::ExistingBytes),
            fatal(RunError::FileNotFound, Operation::OpenExistingBytes));
  EXPECT_EQ(openFailure("BBS\\NONE.DAT", OpenMode::ExistingBytesReadOnly),
            fatal(RunError::FileNotFound, Operation::OpenExistingBytes));
  // A refused open must not leave an empty file behind.
  EXPECT_FALSE(dir_.exists("BBS/NONE.DAT"));
}

TEST_F(WindowsFileSystemTest, ReadsWritesAndCutsAtSixtyFourBitOffsets) {
  std::unique_ptr<File> file = files_->open("BIG.DAT", OpenMode::Bytes);
  // The offset is 4294967303. Cut to 32 bits it would be 7, and the length below would come out as
  // 10.
  const std::int64_t past32Bits = (std::int64_t{1} << 32) + 7;  // past what 32 bits can say
  file->writeAt(past32Bits, "end");
  EXPECT_EQ(file->length(), past32Bits + 3);
  char bytes[8] = {};
  // Reading starts two bytes before the text, in the gap that was never written and reads as
  // zeros: two zeros and "end" make 5 of the 8 bytes asked for.
  EXPECT_EQ(file->readAt(past32Bits - 2, bytes, sizeof bytes), 5u);  // stops at the end of the file
  // The length is passed because the literal begins with a zero byte, at which a plain C string
  // would end.
  EXPECT_EQ(std::string(bytes, 5), std::string("\0\0end", 5));
  file->cutBack(4);
  EXPECT_EQ(file->length(), 4);
  // A read that starts exactly at the end gives 0 bytes and is not a failure.
  EXPECT_EQ(file->readAt(4, bytes, 1), 0u);
  file->close();
  file->close();  // a second close does nothing
}

// The tests run as root, and wine leaves the read-only attribute to the
// host's permissions, which root passes. A file of the kernel's that nobody
// may write stands in for a read-only file, and /dev/full for a full disk.
constexpr const char* kReadOnlyFile = "Z:\\sys\\kernel\\mm\\transparent_hugepage\\hpage_pmd_size";
constexpr const char* kFullDisk = "Z:\\dev\\full";

// Whether the host has the file (on Windows itself neither is there).
bool hostHas(const char* path) {
  // Asks for reading only, since the file may be one that nobody can write, and OPEN_EXISTING
  // keeps the check from making it.
  const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

// The byte modes still open a file that cannot be written, and the failure comes with the first
// write, as WriteBytes. Append and WriteText are refused at the open itself, under their own
// operations.
TEST_F(WindowsFileSystemTest, FileThatCannotBeWrittenFallsBackOnlyInTheByteModes) {
  if (!hostHas(kReadOnlyFile)) GTEST_SKIP() << kReadOnlyFile;
  for (const OpenMode mode : {OpenMode::Bytes, OpenMode::ExistingBytes}) {
    std::unique_ptr<File> file = files_->open(kReadOnlyFile, mode);
    char byte = 0;
    EXPECT_EQ(file->readAt(0, &byte, 1), 1u);
    EXPECT_EQ(failureOf([&] { file->writeAt(0, "x"); }),
              fatal(RunError::PathFileAccessError, Operation::WriteBytes));
  }
  EXPECT_EQ(openFailure(kReadOnlyFile, OpenMode::Append),
            fatal(RunError::PathFileAccessError, Operation::OpenAppend));
  EXPECT_EQ(openFailure(kReadOnlyFile, OpenMode::WriteText),
            fatal(RunError::PathFileAccessError, Operation::OpenWriteText));
}

TEST_F(WindowsFileSystemTest, FullDiskIsDiskFull) {
  if (!hostHas(kFullDisk)) GTEST_SKIP() << kFullDisk;
  // The open must go through here; the full disk shows only when bytes are written.
  std::unique_ptr<File> file = files_->open(kFullDisk, OpenMode::ExistingBytes);
  EXPECT_EQ(failureOf([&] { file->writeAt(0, "message"); }),
            fatal(RunError::DiskFull, Operation::WriteBytes));
}

TEST_F(WindowsFileSystemTest, PathsAreTheSystemsOwn) {
  dir_.makeDir("BBS/LOGS");
  dir_.writeFile("BBS/LOGS/RankLog.Txt", "log");
  // The system's case-insensitive lookup, either separator, a doubled one.
  EXPECT_EQ(files_->open("bbs\\logs\\RANKLOG.TXT", OpenMode::ReadLines)->readAll(), "log");
  // Mixes a forward slash with a doubled backslash and uses a third spelling of the name.
  EXPECT_EQ(files_->open("BBS/LOGS\\\\ranklog.txt", OpenMode::ReadLines)->readAll(), "log");
  // The whole path with its drive letter.
  char full[MAX_PATH] = {};
  // Returns the length of the path, or 0 on failure. It works on the text alone and does not look
  // for the file.
  ASSERT_GT(GetFullPathNameA("BBS\\LOGS\\RANKLOG.TXT", MAX_PATH, full, nullptr), 0u);
  // A colon in second place shows that the path begins with a drive letter and is not a network
  // path.
  ASSERT_EQ(full[1], ':');
  EXPECT_EQ(files_->open(full, OpenMode::ReadLines)->readAll(), "log");
}

TEST_F(WindowsFileSystemTest, FailingOpens) {
  dir_.makeDir("BBS/MSGS");
  const std::string drive = missingDrive();
  ASSERT_FALSE(drive.empty());
  struct Case {
    std::string path;
    OpenMode mode;
    std::string failure;
  };
  // The failures fall into groups: a missing directory is PathNotFound, a directory opened as a
  // file PathFileAccessError, an absent drive DeviceUnavailable with or without a backslash after
  // the colon, and a name Windows cannot hold BadFileName. A colon past the drive letter counts as
  // a bad name; on NTFS it would otherwise address a stream of the file. The name of 256 letters
  // is one over the usual limit of 255 for one part of a path. In "\x01rs" the escape ends at r,
  // which is no hex digit.
  const Case cases[] = {
      {"NODIR\\users.dat", OpenMode::Bytes, fatal(RunError::PathNotFound, Operation::OpenBytes)},
      {"NODIR\\x.txt", OpenMode::ReadLines, fatal(RunError::PathNotFound, Operation::OpenLines)},
      {"BBS\\MSGS", OpenMode::Append, fatal(RunError::PathFileAccessError, Operation::OpenAppend)},
      {"BBS\\MSGS", OpenMode::ReadLines,
       fatal(RunError::PathFileAccessError, Operation::OpenLines)},
      {"BBS\\MSGS", OpenMode::Bytes, fatal(RunError::PathFileAccessError, Operation::OpenBytes)},
      {drive + "\\BBS\\users.dat", OpenMode::Bytes,
       fatal(RunError::DeviceUnavailable, Operation::OpenBytes)},
      {drive + "users.dat", OpenMode::ReadLines,
       fatal(RunError::DeviceUnavailable, Operation::OpenLines)},
      {"BBS\\us*rs.dat", OpenMode::Bytes, fatal(RunError::BadFileName, Operation::OpenBytes)},
      {"BBS\\users.dat:x", OpenMode::Bytes, fatal(RunError::BadFileName, Operation::OpenBytes)},
      {"BBS\\C:users.dat", OpenMode::Bytes, fatal(RunError::BadFileName, Operation::OpenBytes)},
      {std::string("BBS\\us\x01rs"), OpenMode::Append,
       fatal(RunError::BadFileName, Operation::OpenAppend)},
      {"BBS\\" + std::string(256, 'n'), OpenMode::Bytes,
       fatal(RunError::BadFileName, Operation::OpenBytes)},
      {std::string(300, 'd'), OpenMode::Bytes, fatal(RunError::BadFileName, Operation::OpenBytes)},
  };
  for (const Case& c : cases) {
    // Only the first 40 characters are shown, so the long names do not flood the message.
    EXPECT_EQ(openFailure(c.path, c.mode), c.failure) << c.path.substr(0, 40);
  }
  EXPECT_FALSE(dir_.exists("BBS/us*rs.dat"));
}

TEST_F(WindowsFileSystemTest, FilesAreSharedWithTheBoardsOtherPrograms) {
  dir_.writeFile("USERS.DAT", "users");
  {
    // An idle node keeps USERS.DAT open for reading and writing: both go on.
    const OtherProgram node("USERS.DAT", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(node.handle(), INVALID_HANDLE_VALUE);
    // The open has to allow others the same sharing the node allows; Windows checks the access and
    // sharing of both handles against each other.
    std::unique_ptr<File> file = files_->open("USERS.DAT", OpenMode::ExistingBytes);
    file->writeAt(0, "U");
    // And while the run has it open, another program can still open it fully.
    const OtherProgram later("USERS.DAT", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_NE(later.handle(), INVALID_HANDLE_VALUE);
  }
  {
    // A program that opened it for itself alone keeps the run out.
    const OtherProgram owner("USERS.DAT", 0);
    // Opening with no sharing works only while nobody else has the file open, so the handles of
    // the block above must be closed by now.
    ASSERT_NE(owner.handle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(openFailure("USERS.DAT", OpenMode::ExistingBytes),
              fatal(RunError::PermissionDenied, Operation::OpenExistingBytes));
  }
  // The capital comes from the first block; the refused open changed nothing.
  EXPECT_EQ(dir_.readFile("USERS.DAT"), "Users");
}

// A lock of another program on a whole file, held while this lives.
class OtherProgramsLock {
 public:
  // The handle shares everything, so whatever stops the run is the lock and not the sharing mode.
  explicit OtherProgramsLock(const std::string& path)
      : program_(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) {
    // All zero, so the locked range begins at offset 0.
    OVERLAPPED whole{};
    // The two MAXDWORD halves give a length of 2^64 - 1 bytes, which covers the file however it
    // grows. Failing at once matters: the holder may be this same thread, and waiting for it would
    // hang the test. An invalid handle fails too, so held() is also false for a file that could
    // not be opened.
    held_ = LockFileEx(program_.handle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                       MAXDWORD, MAXDWORD, &whole) != 0;
  }
  bool held() const { return held_; }

 private:
  // There is no unlock call; closing this handle releases the lock.
  OtherProgram program_;
  bool held_ = false;
};

// Whether another program could lock the whole file now.
bool othersCanLock(const std::string& path) { return OtherProgramsLock(path).held(); }

TEST_F(WindowsFileSystemTest, AnotherProgramsLockStopsEveryWriteAndTheProbe) {
  dir_.writeFile("USERS.DAT", "users");
  const OtherProgramsLock other("USERS.DAT");
  ASSERT_TRUE(other.held());
  // lock() has no mode of its own and reports its failures under the same operation as an
  // ExistingBytes open.
  const std::string inUse = fatal(RunError::PermissionDenied, Operation::OpenExistingBytes);
  EXPECT_EQ(failureOf([&] { files_->lock("USERS.DAT"); }), inUse);
  EXPECT_EQ(openFailure("USERS.DAT", OpenMode::ExistingBytes), inUse);
  EXPECT_EQ(failureOf([&] { files_->probe("USERS.DAT", OpenMode::ExistingBytes); }), inUse);
  EXPECT_EQ(failureOf([&] { files_->probe("USERS.DAT", OpenMode::Append); }),
            fatal(RunError::PermissionDenied, Operation::OpenAppend));
  // Reading takes no lock.
  EXPECT_EQ(files_->open("USERS.DAT", OpenMode::ReadLines)->readAll(), "users");
  EXPECT_EQ(dir_.readFile("USERS.DAT"), "users");
}

TEST_F(WindowsFileSystemTest, TheRunsOwnLockKeepsOthersOutAndItsOwnOpensIn) {
  dir_.writeFile("USERS.DAT", "users");
  {
    const std::unique_ptr<FileLock> lock = files_->lock("USERS.DAT");
    EXPECT_FALSE(othersCanLock("USERS.DAT"));
    // The probe must pass although the file is locked, because the lock belongs to the same file
    // system.
    files_->probe("USERS.DAT", OpenMode::ExistingBytes);
    // The lower-case name shows that a held file is recognised whatever spelling was used to lock
    // it.
    const std::unique_ptr<File> file = files_->open("users.dat", OpenMode::ExistingBytes);
    file->writeAt(0, "U");  // through the lock's own handle: Windows' locks bind every other
    EXPECT_FALSE(othersCanLock("USERS.DAT"));
  }
  // The file and the lock are both gone by now, the file first, since locals are destroyed in
  // reverse order.
  EXPECT_TRUE(othersCanLock("USERS.DAT"));
  EXPECT_EQ(dir_.readFile("USERS.DAT"), "Users");
}

TEST_F(WindowsFileSystemTest, OpensAndLocksOfAFileItHoldsShareItsLock) {
  dir_.writeFile("EMAIL.DAT", "");
  {
    const std::unique_ptr<File> first = files_->open("EMAIL.DAT", OpenMode::Bytes);
    const std::unique_ptr<File> second = files_->open("email.dat", OpenMode::ExistingBytes);
    // Not const, because the test drops it before the block ends.
    std::unique_ptr<FileLock> lock = files_->lock("EMAIL.DAT");
    first->writeAt(0, "one");
    second->writeAt(3, "two");
    // The three holders are let go one at a time, and the lock must last until the final one. The
    // writes add up as "one" at 0, "two" at 3 and "!" at 6, giving "onetwo!".
    first->close();
    lock.reset();
    EXPECT_FALSE(othersCanLock("EMAIL.DAT"));  // the second open still holds it
    second->writeAt(6, "!");
  }
  EXPECT_TRUE(othersCanLock("EMAIL.DAT"));
  EXPECT_EQ(dir_.readFile("EMAIL.DAT"), "onetwo!");
}

TEST_F(WindowsFileSystemTest, AFileOpenForWritingIsLockedWhileOpen) {
  {
    // No lock() call is made here; opening for writing takes the lock itself. The open also makes
    // the file, which did not exist.
    const std::unique_ptr<File> log = files_->open("RANKLOG.TXT", OpenMode::Append);
    EXPECT_FALSE(othersCanLock("RANKLOG.TXT"));
    log->writeAt(0, "block");
  }
  EXPECT_TRUE(othersCanLock("RANKLOG.TXT"));
  const std::unique_ptr<File> read = files_->open("RANKLOG.TXT", OpenMode::ReadLines);
  // The reader is still open at this point, so a lock taken by it would show.
  EXPECT_TRUE(othersCanLock("RANKLOG.TXT"));
}

TEST_F(WindowsFileSystemTest, TheProbeTellsWithoutCreatingOrWriting) {
  dir_.makeDir("BBS/MISC");
  dir_.writeFile("BBS/MISC/PROMOTED.ANS", "old");
  files_->probe("BBS\\MISC\\promoted.ans", OpenMode::WriteText);
  // A missing file is no failure for a mode that would make it, as long as its directory exists.
  files_->probe("BBS\\MISC\\NEW.ANS", OpenMode::WriteText);
  EXPECT_FALSE(dir_.exists("BBS/MISC/NEW.ANS"));
  EXPECT_EQ(dir_.readFile("BBS/MISC/PROMOTED.ANS"), "old");
  struct Case {
    std::string path;
    OpenMode mode;
    std::string failure;
  };
  // Append could make a file but not the missing LOGS directory, hence PathNotFound. ReadLines
  // needs the file itself, hence FileNotFound.
  const Case cases[] = {
      {"BBS\\LOGS\\RANKLOG.TXT", OpenMode::Append,
       fatal(RunError::PathNotFound, Operation::OpenAppend)},
      {"BBS\\MISC\\NONE.DAT", OpenMode::ReadLines,
       fatal(RunError::FileNotFound, Operation::OpenLines)},
      {"BBS\\MISC", OpenMode::Append, fatal(RunError::PathFileAccessError, Operation::OpenAppend)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureOf([&] { files_->probe(c.path, c.mode); }), c.failure) << c.path;
  }
}

TEST_F(WindowsFileSystemTest, FailuresNameTheFileTheBoardsWayAndTheSystemsWay) {
  dir_.makeDir("BBS");
  try {
    // BBS exists and logs does not, so the open fails for want of a directory even though Append
    // makes files.
    files_->open("bbs\\logs\\RANKLOG.TXT", OpenMode::Append);
    FAIL() << "the open went through";
  } catch (const FatalError& failure) {
    char full[MAX_PATH] = {};
    // The name is spelled BBS here and bbs in the open: the full path takes an existing
    // directory's spelling from the disk and keeps the rest as given. In C:\T the text would be
    // "bbs\logs\RANKLOG.TXT (C:\T\BBS\logs\RANKLOG.TXT)".
    GetFullPathNameA("BBS\\logs\\RANKLOG.TXT", MAX_PATH, full, nullptr);
    EXPECT_EQ(failure.detail().about, std::string("bbs\\logs\\RANKLOG.TXT (") + full + ")");
    EXPECT_FALSE(failure.detail().reason.empty());
  }
}

TEST_F(WindowsFileSystemTest, HostPathsNameTheFileForMessages) {
  dir_.makeDir("BBS/Data");
  dir_.writeFile("BBS/Data/USERS.DAT", "users");
  char full[MAX_PATH] = {};
  GetFullPathNameA(".", MAX_PATH, full, nullptr);
  const std::string base = full;
  EXPECT_EQ(files_->hostPath("bbs\\data\\users.dat"), base + "\\BBS\\Data\\USERS.DAT");
  // The dots are resolved and Data keeps its spelling on disk. The last name need not exist, and
  // then stays as written.
  EXPECT_EQ(files_->hostPath("BBS\\.\\Data\\..\\Data\\new.dat"), base + "\\BBS\\Data\\new.dat");
  // A lone dot comes back as it is and is not expanded to the full path.
  EXPECT_EQ(files_->hostPath("."), ".");
  // Only the last part may be missing; a missing directory on the way is a failure.
  EXPECT_EQ(failureOf([&] { files_->hostPath("NOBBS\\x.dat"); }),
            fatal(RunError::PathNotFound, Operation::ResolvePath));
}

TEST_F(WindowsFileSystemTest, RenameReplacesRemoveRemovesFlushFlushes) {
  dir_.writeFile("TIERLING.UND", "old journal");
  dir_.writeFile("TIERLING.NEW", "new journal");
  files_->rename("tierling.new", "TIERLING.UND");
  EXPECT_EQ(dir_.readFile("TIERLING.UND"), "new journal");
  EXPECT_FALSE(dir_.exists("TIERLING.NEW"));
  // The first rename moved this file away, so the source is now missing.
  EXPECT_EQ(failureOf([&] { files_->rename("TIERLING.NEW", "X"); }),
            fatal(RunError::FileNotFound, Operation::RenameFile));
  // A bad target name is refused with the source left in place, which the steps below still need.
  EXPECT_EQ(failureOf([&] { files_->rename("TIERLING.UND", "X?"); }),
            fatal(RunError::BadFileName, Operation::RenameFile));
  {
    const std::unique_ptr<File> journal = files_->open("TIERLING.UND", OpenMode::OwnBytes);
    journal->writeAt(0, "N");
    journal->flush();
    // Called while the journal is still open: flushing the directory must not need the file
    // closed.
    files_->flushDirectoryOf("TIERLING.UND");
  }
  // The directory itself exists; the bad file name alone is enough for a refusal.
  EXPECT_EQ(failureOf([&] { files_->flushDirectoryOf("TIERLING.UN*"); }),
            fatal(RunError::BadFileName, Operation::FlushDirectory));
  {
    // Windows flushes only through a handle that may write.
    const std::unique_ptr<File> reading = files_->open("TIERLING.UND", OpenMode::ReadLines);
    EXPECT_EQ(failureOf([&] { reading->flush(); }),
              fatal(RunError::PathFileAccessError, Operation::FlushFile));
  }
  files_->remove("tierling.und");
  EXPECT_FALSE(dir_.exists("TIERLING.UND"));
  // Removing a file that is not there is a failure, not a silent success.
  EXPECT_EQ(failureOf([&] { files_->remove("TIERLING.UND"); }),
            fatal(RunError::FileNotFound, Operation::RemoveFile));
}

// Kept by hand: a mode added to OpenMode is not tested for refusals until it is listed here. The
// pipe test also takes its number of pipe instances from this list.
constexpr OpenMode kEveryMode[] = {
    OpenMode::ReadLines, OpenMode::Append,        OpenMode::WriteText,
    OpenMode::Bytes,     OpenMode::ExistingBytes, OpenMode::ExistingBytesReadOnly,
    OpenMode::OwnRead,   OpenMode::OwnWrite,      OpenMode::OwnBytes};
constexpr OpenMode kOwnModes[] = {OpenMode::OwnRead, OpenMode::OwnWrite, OpenMode::OwnBytes};

// OwnWrite reports as WriteText does. The default takes in ExistingBytes, ExistingBytesReadOnly,
// OwnRead and OwnBytes, and would also take a new mode without a word.
Operation operationOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadLines: return Operation::OpenLines;
    case OpenMode::Append: return Operation::OpenAppend;
    case OpenMode::WriteText:
    case OpenMode::OwnWrite: return Operation::OpenWriteText;
    case OpenMode::Bytes: return Operation::OpenBytes;
    default: return Operation::OpenExistingBytes;
  }
}

// The failure `action` stops with, which must be there.
FatalError failureFrom(const std::function<void()>& action) {
  // Keeps the whole FatalError, so that callers can check detail().reason as well as the error and
  // the operation.
  const std::optional<FatalError> failure = testing::caughtFailure(action);
  if (failure) return *failure;
  ADD_FAILURE() << "it went through";
  // ADD_FAILURE marks the test failed but does not leave the function, so something must be
  // returned. No test here expects IllegalFunctionCall, so the caller's check of the error fails
  // too.
  return FatalError(RunError::IllegalFunctionCall, Operation::OpenBytes);
}

TEST_F(WindowsFileSystemTest, ADirectoryIsRefusedInEveryMode) {
  dir_.makeDir("BBS/MSGS");
  for (const OpenMode mode : kEveryMode) {
    // Adds the mode's number to messages from the loop, which would otherwise not tell which mode
    // failed.
    SCOPED_TRACE(static_cast<int>(mode));
    const FatalError opened = failureFrom([&] { files_->open("BBS\\MSGS", mode); });
    EXPECT_EQ(opened.error(), RunError::PathFileAccessError);
    EXPECT_EQ(opened.operation(), operationOf(mode));
    EXPECT_EQ(opened.detail().reason, "a directory, not a file");
    EXPECT_EQ(failureOf([&] { files_->probe("BBS\\MSGS", mode); }),
              fatal(RunError::PathFileAccessError, operationOf(mode)));
  }
  EXPECT_EQ(failureOf([&] { files_->lock("BBS\\MSGS"); }),
            fatal(RunError::PathFileAccessError, Operation::OpenExistingBytes));
}

// The null device is read and written as a stream, and takes no lock; it is
// not one of the run's own files.
TEST_F(WindowsFileSystemTest, TheNullDeviceWorksAsAStream) {
  for (const OpenMode mode :
       {OpenMode::Append, OpenMode::WriteText, OpenMode::Bytes, OpenMode::ExistingBytes}) {
    files_->open("NUL", mode)->writeAt(0, "gone");
    files_->probe("NUL", mode);
  }
  char byte = 0;
  // Nothing that was written comes back: the device is at its end from the start.
  EXPECT_EQ(files_->open("nul", OpenMode::ReadLines)->readAt(0, &byte, 1), 0u);
  const std::unique_ptr<FileLock> lock = files_->lock("NUL");
  // Works while the lock object lives, so locking the device does not stand in the way of later
  // opens.
  files_->open("NUL", OpenMode::ExistingBytes)->writeAt(0, "still");
  const std::optional<FileFacts> facts = files_->facts("NUL");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->kind, FileKind::Device);
  for (const OpenMode mode : kOwnModes) {
    const FatalError failure = failureFrom([&] { files_->open("NUL", mode); });
    // A device is refused to the own modes as PermissionDenied, where a directory gives
    // PathFileAccessError.
    EXPECT_EQ(failure.error(), RunError::PermissionDenied);
    EXPECT_EQ(failure.detail().reason, "a device, not a file");
  }
}

// A named pipe is what Windows has of a FIFO: every open refuses it.
TEST_F(WindowsFileSystemTest, APipeIsRefusedInEveryMode) {
  // The process id keeps test runs going on at the same time from sharing a pipe.
  const std::string name = "\\\\.\\pipe\\tierling-test-" + std::to_string(GetCurrentProcessId());
  std::vector<HANDLE> instances;
  // Makes one instance more than there are modes, ten for nine: opening a pipe can use up an
  // instance, so there is one for each open and one for the facts() call after the loop.
  for (std::size_t k = 0; k <= std::size(kEveryMode); ++k) {
    const HANDLE instance = CreateNamedPipeW(wide(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                             PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
    if (instance == INVALID_HANDLE_VALUE) break;
    instances.push_back(instance);
  }
  // With too few instances a later open could fail for lack of a free one and not for being a
  // pipe. The handles are closed first because GTEST_SKIP returns.
  if (instances.size() <= std::size(kEveryMode)) {
    for (const HANDLE instance : instances) CloseHandle(instance);
    GTEST_SKIP() << "no named pipes here";
  }
  for (const OpenMode mode : kEveryMode) {
    SCOPED_TRACE(static_cast<int>(mode));
    const FatalError failure = failureFrom([&] { files_->open(name, mode); });
    EXPECT_EQ(failure.error(), RunError::PathFileAccessError);
    EXPECT_EQ(failure.operation(), operationOf(mode));
    EXPECT_EQ(failure.detail().reason, "a pipe, not a file");
  }
  const std::optional<FileFacts> facts = files_->facts(name);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->kind, FileKind::Other);
  for (const HANDLE instance : instances) CloseHandle(instance);
}

TEST_F(WindowsFileSystemTest, FactsTellWhatIsAtAName) {
  dir_.makeDir("BBS");
  dir_.writeFile("BBS/USERS.DAT", "users");
  dir_.writeFile("BBS/LOG.TXT", "log");
  const std::optional<FileFacts> users = files_->facts("BBS\\USERS.DAT");
  ASSERT_TRUE(users);
  EXPECT_EQ(users->kind, FileKind::Regular);
  EXPECT_FALSE(users->link);
  EXPECT_EQ(users->length, 5);
  // One file, whatever name reaches it; another file, another identity.
  EXPECT_EQ(files_->facts("bbs\\users.dat"), users);
  // A hard link is a second name for the same file, so the identity has to come from the file and
  // not from its path.
  ASSERT_TRUE(CreateHardLinkW(L"BBS\\SAME.DAT", L"BBS\\USERS.DAT", nullptr));
  EXPECT_EQ(files_->facts("BBS\\SAME.DAT")->identity, users->identity);
  EXPECT_NE(files_->facts("BBS\\LOG.TXT")->identity, users->identity);

  const std::optional<FileFacts> directory = files_->facts("BBS");
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->kind, FileKind::Directory);
  const FileFacts here = files_->currentDirectory();
  EXPECT_EQ(here.kind, FileKind::Directory);
  // The current directory is the scratch directory and BBS lies inside it, so they must differ.
  EXPECT_NE(here.identity, directory->identity);
  EXPECT_EQ(files_->facts(".")->identity, here.identity);

  // A missing file is an empty answer, while a missing directory on the way to it is a failure.
  EXPECT_EQ(files_->facts("BBS\\NONE.DAT"), std::nullopt);
  EXPECT_EQ(failureOf([&] { files_->facts("NOBBS\\USERS.DAT"); }),
            fatal(RunError::PathNotFound, Operation::ResolvePath));
}

// Once a file has been seen at a name, an open that finds another file there
// is refused, and one that would make a file where it was is too; one removed
// or renamed through the file system is forgotten.
TEST_F(WindowsFileSystemTest, AFileReplacedSinceItWasSeenIsRefused) {
  dir_.writeFile("USERS.DAT", "users");
  dir_.writeFile("OTHER.DAT", "other");
  dir_.writeFile("RANKLOG.TXT", "log");
  // The two files are seen in different ways, one by facts() and one by probe(); either is enough
  // for a later open to be checked.
  ASSERT_TRUE(files_->facts("USERS.DAT"));
  files_->probe("RANKLOG.TXT", OpenMode::Append);
  // Another program puts another file in USERS.DAT's place and removes the log.
  ASSERT_TRUE(MoveFileExW(L"OTHER.DAT", L"USERS.DAT", MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(DeleteFileW(L"RANKLOG.TXT"));

  for (const OpenMode mode : {OpenMode::ReadLines, OpenMode::ExistingBytes, OpenMode::OwnWrite}) {
    const FatalError failure = failureFrom([&] { files_->open("USERS.DAT", mode); });
    EXPECT_EQ(failure.error(), RunError::PermissionDenied);
    EXPECT_EQ(failure.detail().reason, "the file was replaced since it was looked up");
  }
  EXPECT_EQ(failureOf([&] { files_->lock("USERS.DAT"); }),
            fatal(RunError::PermissionDenied, Operation::OpenExistingBytes));
  EXPECT_EQ(failureOf([&] { files_->probe("USERS.DAT", OpenMode::ExistingBytes); }),
            fatal(RunError::PermissionDenied, Operation::OpenExistingBytes));
  const FatalError made = failureFrom([&] { files_->open("RANKLOG.TXT", OpenMode::Append); });
  EXPECT_EQ(made.error(), RunError::PermissionDenied);
  EXPECT_EQ(made.detail().reason, "the file was removed since it was looked up");
  EXPECT_FALSE(dir_.exists("RANKLOG.TXT"));
  // OwnWrite empties what it opens, so the text still being there shows that the refusal came
  // before the file was cut.
  EXPECT_EQ(dir_.readFile("USERS.DAT"), "other");

  // Removal works even though the file was replaced, and clears the name for the new file made
  // next.
  files_->remove("USERS.DAT");
  dir_.writeFile("USERS.DAT", "made again");
  EXPECT_EQ(files_->open("USERS.DAT", OpenMode::ReadLines)->readAll(), "made again");
  dir_.writeFile("NEW.DAT", "renamed");
  // The read above opened the earlier file under this name, so the rename must also clear what was
  // remembered of its target.
  files_->rename("NEW.DAT", "USERS.DAT");
  EXPECT_EQ(files_->open("USERS.DAT", OpenMode::ExistingBytes)->readAll(), "renamed");
}

// A directory looked up is held: no other program renames it from under the
// run while the file system lives.
TEST_F(WindowsFileSystemTest, ADirectoryLookedUpIsHeld) {
  dir_.makeDir("BBS");
  dir_.writeFile("BBS/USERS.DAT", "users");
  // Only the file is asked about, yet the directory on the way to it is held as well.
  ASSERT_TRUE(files_->facts("BBS\\USERS.DAT"));
  EXPECT_FALSE(MoveFileExW(L"BBS", L"OLD", 0));
  // Destroying the file system releases the directory, and the same rename then succeeds.
  files_.reset();
  EXPECT_TRUE(MoveFileExW(L"BBS", L"OLD", 0));
}

TEST_F(WindowsFileSystemTest, OwnModesOpenTheRunsOwnFiles) {
  // Of the own modes, only OwnWrite makes a missing file.
  for (const OpenMode mode : {OpenMode::OwnRead, OpenMode::OwnBytes}) {
    EXPECT_EQ(openFailure("TIERLING.UND", mode),
              fatal(RunError::FileNotFound, Operation::OpenExistingBytes));
  }
  {
    const std::unique_ptr<File> made = files_->open("TIERLING.UND", OpenMode::OwnWrite);
    EXPECT_FALSE(othersCanLock("TIERLING.UND"));
    made->writeAt(0, "journal");
    // The handle OwnWrite gives can be read as well as written.
    EXPECT_EQ(made->readAll(), "journal");
  }
  // OwnBytes keeps the content: "J" over the first letter turns "journal" into "Journal".
  files_->open("tierling.und", OpenMode::OwnBytes)->writeAt(0, "J");
  {
    const std::unique_ptr<File> read = files_->open("TIERLING.UND", OpenMode::OwnRead);
    // OwnRead takes no lock, unlike OwnWrite above.
    EXPECT_TRUE(othersCanLock("TIERLING.UND"));
    EXPECT_EQ(read->readAll(), "Journal");
    EXPECT_EQ(failureOf([&] { read->writeAt(0, "x"); }),
              fatal(RunError::PathFileAccessError, Operation::WriteBytes));
  }
  // Nothing is written and the file is closed at once, so the open alone must empty it.
  files_->open("TIERLING.UND", OpenMode::OwnWrite);
  EXPECT_EQ(dir_.readFile("TIERLING.UND"), "");
}

// The run's own files are never reparse points: not one that leads to a
// file, which the other modes follow, nor one that leads nowhere, through
// which no file is made.
TEST_F(WindowsFileSystemTest, OwnModesRefuseAReparsePoint) {
  dir_.writeFile("TARGET.UND", "target");
  // Wine says it made the link and makes nothing.
  if (!CreateSymbolicLinkW(L"LINK.UND", L"TARGET.UND",
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      GetFileAttributesW(L"LINK.UND") == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links here";
  }
  // Windows makes a symbolic link without asking that its target exist.
  ASSERT_TRUE(CreateSymbolicLinkW(L"NOWHERE.UND", L"MISSING.UND",
                                  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  // The link flag tells of the name itself, while kind and identity are those of the file it leads
  // to.
  const std::optional<FileFacts> link = files_->facts("LINK.UND");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->link);
  EXPECT_EQ(link->kind, FileKind::Regular);
  EXPECT_EQ(link->identity, files_->facts("TARGET.UND")->identity);
  const std::optional<FileFacts> nowhere = files_->facts("NOWHERE.UND");
  // A link that leads nowhere still gives facts, unlike a name with nothing at it, but its kind is
  // Other.
  ASSERT_TRUE(nowhere);
  EXPECT_TRUE(nowhere->link);
  EXPECT_EQ(nowhere->kind, FileKind::Other);

  for (const OpenMode mode : kOwnModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    for (const char* path : {"LINK.UND", "NOWHERE.UND"}) {
      const FatalError failure = failureFrom([&] { files_->open(path, mode); });
      EXPECT_EQ(failure.error(), RunError::PermissionDenied) << path;
      EXPECT_EQ(failure.detail().reason, "it is a reparse point (a link)") << path;
      EXPECT_EQ(failureOf([&] { files_->probe(path, mode); }),
                fatal(RunError::PermissionDenied, operationOf(mode)))
          << path;
    }
  }
  // An OwnWrite open that followed the link would have emptied this file.
  EXPECT_EQ(dir_.readFile("TARGET.UND"), "target");
  EXPECT_FALSE(dir_.exists("MISSING.UND"));
  EXPECT_EQ(files_->open("LINK.UND", OpenMode::ReadLines)->readAll(), "target");

  // Takes away the link alone; the file it leads to keeps its content.
  files_->remove("LINK.UND");
  EXPECT_FALSE(files_->facts("LINK.UND"));
  EXPECT_EQ(dir_.readFile("TARGET.UND"), "target");
}

}  // namespace
}  // namespace tierling

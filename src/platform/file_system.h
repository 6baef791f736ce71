#ifndef TIERLING_PLATFORM_FILE_SYSTEM_H_
#define TIERLING_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/run_error.h"

namespace tierling {

// How a file is opened. Paths are DOS-style (see dos_path.h). "Else" means:
// where the system refuses read-write access (EACCES, EPERM, EROFS).
//
// Every open is made so that it cannot block, and what it reached is looked
// at before anything is read: a FIFO, a socket, a directory or a block device
// is "Path/File access error" in every mode; a character device (the null
// device) is read and written as a stream.
//
// The Own modes are for the run's own files beside TIERLING.CFG (the undo
// journal): the last name is never followed through a symbolic link (on
// Windows a reparse point), and an existing file is taken only when it is a
// regular file that belongs to the user the program acts as, or to the
// owner of the current directory, and that no one else may write (no owner
// or mode test on Windows); else "Permission denied", with the reason. A
// file they make can be read and written by its owner alone (mode 0600).
enum class OpenMode {
  ReadLines,              // must exist; read only
  Append,                 // created empty when missing; read and write (writes go where asked)
  WriteText,              // created when missing, emptied when present; write only
  Bytes,                  // created empty when missing; read-write, else write-only, else read-only
  ExistingBytes,          // must exist; read-write, else write-only, else read-only
  ExistingBytesReadOnly,  // must exist; read only; fails as an ExistingBytes open
  OwnRead,                // must exist; read only; fails as an ExistingBytes open
  OwnWrite,               // created when missing, emptied when present; read-write
  OwnBytes,               // must exist; read-write; fails as an ExistingBytes open
};

// The modes that write: their opens lock the file (see FileSystem::open).
bool modeWrites(OpenMode mode);

// An open that a stage will make: the path and the mode.
struct OpenPlan {
  std::string dosPath;
  OpenMode mode;
};

// A file as the system knows it, whatever name reaches it: on POSIX its
// device and inode numbers, on Windows its volume's serial number and its
// file index.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

// What a name reaches.
enum class FileKind {
  Regular,
  Device,  // a character device, such as the null device
  Directory,
  Other,  // a FIFO, a socket, a block device, or a link that leads nowhere
};

// What is at a name now, as FileSystem::facts finds it.
struct FileFacts {
  FileKind kind = FileKind::Regular;
  bool link = false;        // the last name is itself a symbolic link (Windows: a reparse point)
  FileIdentity identity;    // of what the name reaches; of the link itself where it leads nowhere
  std::int64_t length = 0;  // of what the name reaches

  bool operator==(const FileFacts&) const = default;
};

// One open file of the board. Every operation either does all it was asked
// or throws FatalError; nothing is buffered, so nothing is written later.
// A read or write that the open mode did not get access for throws "Path/File
// access error". The destructor closes the file quietly; close() reports a
// failing close and may be called again, doing nothing.
class File {
 public:
  // `subject`: what a failure of this file is about, as FailureDetail::about.
  explicit File(std::string subject = {}) : subject_(std::move(subject)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  virtual std::int64_t length() = 0;
  // Reads up to `size` bytes at `offset`; returns how many were read (fewer
  // only at the end of the file).
  virtual std::size_t readAt(std::int64_t offset, char* buffer, std::size_t size) = 0;
  // Writes all of `bytes` at `offset`, or throws ("Disk full" for a short write).
  virtual void writeAt(std::int64_t offset, std::string_view bytes) = 0;
  // Cuts the file back to `length` bytes.
  virtual void cutBack(std::int64_t length) = 0;
  // Returns once the system says that what was written to the file, and its
  // length, are on the disk (POSIX fsync, Windows FlushFileBuffers). Throws
  // FatalError with Operation::FlushFile. The file must have been opened for
  // writing where the system asks for that (Windows does).
  virtual void flush() = 0;
  virtual void close() = 0;

  // The file as a failure names it: the DOS path as the board names it and
  // the host path it was found at, such as "bbs\data\users.dat
  // (/srv/bbs/data/USERS.DAT)".
  const std::string& subject() const { return subject_; }

  // Convenience: reads the whole file in one go.
  std::string readAll();

  // The same operations with their failure handed back instead of thrown,
  // for a caller that must put the board's files right before the run stops
  // (the caller then throws the first failure itself).
  std::optional<FatalError> tryWriteAt(std::int64_t offset, std::string_view bytes);
  std::optional<FatalError> tryCutBack(std::int64_t length);
  // The length, or nothing where the system cannot tell it.
  std::optional<std::int64_t> tryLength();

 private:
  const std::string subject_;
};

// Held by a process for as long as it lives: while it does, another process
// that locks the same file, or opens it in a mode that writes, is refused.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  virtual ~FileLock() = default;
};

// The board's files, reached through DOS-style paths. Every failure throws
// FatalError with the mode's Operation (OpenLines ... OpenExistingBytes) and a
// FailureDetail naming the file (the DOS path and the host path, resolved as
// far as it exists and the rest as written) and the system's reason.
//
// Locks. A file opened in a mode that writes (modeWrites) is locked for as
// long as it is open, against other processes, without waiting: where
// another process holds a lock on it, or has it open in a way that excludes
// writers, the open fails with "Permission denied" and a reason saying the
// file is in use. Record locks and whole-file locks of the system both count
// (on POSIX: fcntl record locks, open-file-description locks and flock). A
// file that this file system holds a FileLock on is not locked again by its
// own opens, and its own FileLock does not conflict with them.
//
// One lookup per file. The first operation on a DOS path looks it up (its
// directory resolved and held, its last name found exactly or ignoring
// case) and every later operation on the same path, for the file system's
// life, goes through that lookup: a directory on the way that is swapped for
// another, or for a link, after the lookup changes nothing. Once a file has
// been seen there (by facts, probe, lock or an open), a later open that
// reaches another file is "Permission denied" with a reason saying so.
// A file removed or renamed through the file system is forgotten, so that
// one made again under the name is taken.
class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  // Opens the file. A directory where a file is expected is "Path/File
  // access error" in every mode. Emptying (WriteText) happens only once the
  // file is locked.
  virtual std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode) = 0;

  // Locks the existing file `dosPath` exclusively until the FileLock is
  // destroyed; this process's own opens of the file go on working as ever.
  // Fails as open(dosPath, OpenMode::ExistingBytes) would, and with
  // "Permission denied" (Operation OpenExistingBytes) where another process
  // holds a lock on the file. Does not wait. The file system must outlive the
  // lock. Takes one descriptor (handle) for the lock's lifetime.
  virtual std::unique_ptr<FileLock> lock(std::string_view dosPath) = 0;

  // Tells, without creating, emptying, writing or keeping a lock on anything,
  // whether open(dosPath, mode) would succeed, and for a mode that writes
  // whether the file would then take writes: throws the FatalError the open
  // would throw or, where the open could get only read access, the one its
  // first write would meet ("Path/File access error", Operation WriteBytes).
  // A missing file that the mode creates needs an existing directory that
  // this process may create a file in, on a file system mounted read-write
  // (best effort: only creating a file proves it). For an existing file, in
  // every mode but ReadLines, a lock that another process holds on it gives
  // "Permission denied" with the mode's Operation; this file system's own
  // locks do not count.
  virtual void probe(std::string_view dosPath, OpenMode mode) = 0;

  // What is at the DOS path now: nothing when the name is missing (its
  // directory must exist, else "Path not found"); else the kind of what it
  // reaches, whether the name itself is a link, the identity and the length.
  // Throws with Operation::ResolvePath.
  virtual std::optional<FileFacts> facts(std::string_view dosPath) = 0;
  // The current directory's facts, where TIERLING.CFG lives.
  virtual FileFacts currentDirectory() = 0;

  // The host path of the file that open(dosPath, ...) opens or would create,
  // for messages only: from the root, the last name as open() finds it
  // (exactly, else ignoring case), else as written; for "." the current
  // directory's own. Throws what open() throws for the path itself, with
  // Operation::ResolvePath: a bad name, a missing directory.
  virtual std::string hostPath(std::string_view dosPath) = 0;
  // Gives the file at `fromDosPath` the name `toDosPath` in the same
  // directory, replacing a file of that name in one step (POSIX rename,
  // Windows MoveFileExW with MOVEFILE_REPLACE_EXISTING); a link is renamed,
  // not followed. Throws with Operation::RenameFile; a missing file is
  // "File not found".
  virtual void rename(std::string_view fromDosPath, std::string_view toDosPath) = 0;
  // Removes the name (POSIX unlink, Windows DeleteFileW); a link is removed,
  // not followed. Throws with Operation::RemoveFile; a missing file is
  // "File not found".
  virtual void remove(std::string_view dosPath) = 0;
  // Returns once the system says that the directory entry of the DOS path
  // (its creation, its new name, or its removal) is on the disk: on POSIX an
  // fsync of the directory that holds it; a file system that cannot flush a
  // directory (EINVAL) has nothing more to do. Windows has no directory flush
  // (its file systems keep their directories themselves): there it does
  // nothing. Throws with Operation::FlushDirectory.
  virtual void flushDirectoryOf(std::string_view dosPath) = 0;
};

}  // namespace tierling

#endif  // TIERLING_PLATFORM_FILE_SYSTEM_H_

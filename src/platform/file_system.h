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
enum class OpenMode {
  ReadLines,              // must exist; read only
  Append,                 // created empty when missing; read and write (writes go where asked)
  WriteText,              // created when missing, emptied when present; write only
  Bytes,                  // created empty when missing; read-write, else write-only, else read-only
  ExistingBytes,          // must exist; read-write, else write-only, else read-only
  ExistingBytesReadOnly,  // must exist; read only; fails as an ExistingBytes open
};

// The modes that write: their opens lock the file (see FileSystem::open).
bool modeWrites(OpenMode mode);

// An open that a stage will make: the path and the mode.
struct OpenPlan {
  std::string dosPath;
  OpenMode mode;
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
// A host path is the system's own name for a file, as hostPath() gives it:
// it names the same file later even when the configuration that led to it
// has changed. The operations on host paths take it as it is: no DOS name
// rules, no search ignoring case.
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

  // The host path of the file that open(dosPath, ...) opens or would create,
  // from the root, the last name as open() finds it (exactly, else ignoring
  // case), else as written: a path of plain names is joined to the current
  // directory (resolved once: links, "." and ".."), a path with "." or ".."
  // has its directories resolved.
  // Throws what open() throws for the path itself, with Operation::ResolvePath:
  // a bad name, a missing directory.
  virtual std::string hostPath(std::string_view dosPath) = 0;
  // open() and lock() for a host path, with the same modes, locks and errors;
  // a failure names the host path alone.
  virtual std::unique_ptr<File> openHost(std::string_view hostPath, OpenMode mode) = 0;
  virtual std::unique_ptr<FileLock> lockHost(std::string_view hostPath) = 0;
  // Whether anything (a file, or a directory) is at the host path; false when
  // nothing is, or its directory is missing. Other failures throw, with
  // Operation::ResolvePath.
  virtual bool hostEntryExists(std::string_view hostPath) = 0;
  // Gives the file at `fromHostPath` the name `toHostPath` in the same
  // directory, replacing a file of that name in one step (POSIX rename,
  // Windows MoveFileExW with MOVEFILE_REPLACE_EXISTING). Throws with
  // Operation::RenameFile; a missing file is "File not found".
  virtual void rename(std::string_view fromHostPath, std::string_view toHostPath) = 0;
  // Removes the file at the host path (POSIX unlink, Windows DeleteFileW).
  // Throws with Operation::RemoveFile; a missing file is "File not found".
  virtual void remove(std::string_view hostPath) = 0;
  // Returns once the system says that the directory entry of the host path
  // (its creation, its new name, or its removal) is on the disk: on POSIX an
  // fsync of the directory that holds it; a file system that cannot flush a
  // directory (EINVAL) has nothing more to do. Windows has no directory flush
  // (its file systems keep their directories themselves): there it does
  // nothing. Throws with Operation::FlushDirectory.
  virtual void flushDirectoryOf(std::string_view hostPath) = 0;
};

}  // namespace tierling

#endif  // TIERLING_PLATFORM_FILE_SYSTEM_H_

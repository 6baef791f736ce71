// The board's files on a POSIX host, reached through DOS-style paths.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/syscalls.h"
#include "platform/system.h"

namespace tierling {

namespace {

// The run's error for a system error; the one place where errno is translated.
RunError runErrorFor(int error) {
  switch (error) {
    case ENOENT: return RunError::FileNotFound;
    case ENOTDIR: return RunError::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return RunError::PathFileAccessError;
    case EROFS:
    case EBUSY:
    case ETXTBSY: return RunError::PermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return RunError::DiskFull;
    case EMFILE:
    case ENFILE: return RunError::TooManyFiles;
    case ENAMETOOLONG: return RunError::BadFileName;
    case ENOMEM: return RunError::OutOfMemory;
    default: return RunError::DeviceIoError;
  }
}

[[noreturn]] void failWith(int error, Operation operation) {
  throw FatalError(runErrorFor(error), operation);
}

// Makes `call` again for as long as it is interrupted by a signal.
template <typename SystemCall>
auto retryInterrupted(SystemCall call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// One open file. Reads and writes go straight to the system at the offsets
// given; an access the open mode did not get is refused before any call.
class PosixFile final : public File {
 public:
  PosixFile(Syscalls& syscalls, int fd, int accessMode)
      : syscalls_(syscalls),
        fd_(fd),
        canRead_(accessMode != O_WRONLY),
        canWrite_(accessMode != O_RDONLY) {}
  ~PosixFile() override {
    if (fd_ >= 0) syscalls_.close(fd_);
  }

  std::int64_t length() override;
  std::size_t readAt(std::int64_t offset, char* buffer, std::size_t size) override;
  void writeAt(std::int64_t offset, std::string_view bytes) override;
  void cutBack(std::int64_t length) override;
  void flush() override;
  void close() override;

 private:
  static void require(bool allowed, Operation operation) {
    if (!allowed) throw FatalError(RunError::PathFileAccessError, operation);
  }

  Syscalls& syscalls_;
  int fd_;  // -1 once closed
  const bool canRead_;
  const bool canWrite_;
};

std::int64_t PosixFile::length() {
  struct stat info {};
  if (retryInterrupted([&] { return syscalls_.fstat(fd_, &info); }) != 0) {
    failWith(errno, Operation::FileLength);
  }
  return info.st_size;
}

std::size_t PosixFile::readAt(std::int64_t offset, char* buffer, std::size_t size) {
  require(canRead_, Operation::ReadBytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = retryInterrupted([&] {
      return syscalls_.pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
    });
    if (got < 0) failWith(errno, Operation::ReadBytes);
    if (got == 0) break;  // end of file
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void PosixFile::writeAt(std::int64_t offset, std::string_view bytes) {
  require(canWrite_, Operation::WriteBytes);
  const ssize_t put = retryInterrupted([&] {
    return syscalls_.pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  });
  if (put < 0) failWith(errno, Operation::WriteBytes);
  if (static_cast<std::size_t>(put) < bytes.size()) {
    throw FatalError(RunError::DiskFull, Operation::WriteBytes);
  }
}

void PosixFile::cutBack(std::int64_t length) {
  require(canWrite_, Operation::CutBack);
  if (retryInterrupted([&] { return syscalls_.ftruncate(fd_, static_cast<off_t>(length)); }) != 0) {
    failWith(errno, Operation::CutBack);
  }
}

void PosixFile::flush() {
  if (retryInterrupted([&] { return syscalls_.fsync(fd_); }) != 0) {
    failWith(errno, Operation::FlushFile);
  }
}

// The descriptor is released even when close fails, and after EINTR too, so
// close is never made twice.
void PosixFile::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (syscalls_.close(fd) != 0 && errno != EINTR) failWith(errno, Operation::CloseFile);
}

// A host path's directory ("." when it has none, "/" for the root's files)
// and its last name.
std::pair<std::string, std::string> splitHostPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// How each open mode reaches the system.
struct ModeRule {
  Operation operation;
  int flags;       // access mode and creation flags
  bool fallsBack;  // read-write refused: try write-only, then read-only
};

ModeRule ruleFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadLines: return {Operation::OpenLines, O_RDONLY, false};
    case OpenMode::Append: return {Operation::OpenAppend, O_RDWR | O_CREAT, false};
    case OpenMode::WriteText:
      return {Operation::OpenWriteText, O_WRONLY | O_CREAT | O_TRUNC, false};
    case OpenMode::Bytes: return {Operation::OpenBytes, O_RDWR | O_CREAT, true};
    case OpenMode::ExistingBytes: return {Operation::OpenExistingBytes, O_RDWR, true};
    case OpenMode::ExistingBytesReadOnly: return {Operation::OpenExistingBytes, O_RDONLY, false};
  }
  return {Operation::OpenBytes, O_RDWR | O_CREAT, true};
}

// The errors with which the system refuses an access mode but might grant a
// narrower one.
bool refusesAccess(int error) { return error == EACCES || error == EPERM || error == EROFS; }

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(Syscalls& syscalls) : syscalls_(syscalls) {}

  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode) override;
  std::string hostPath(std::string_view dosPath) override;
  std::unique_ptr<File> openHost(std::string_view hostPath, OpenMode mode) override;
  bool hostEntryExists(std::string_view hostPath) override;
  void rename(std::string_view fromHostPath, std::string_view toHostPath) override;
  void remove(std::string_view hostPath) override;
  void flushDirectoryOf(std::string_view hostPath) override;

 private:
  std::unique_ptr<File> openResolved(const std::string& hostPath, const ModeRule& rule);
  std::string hostPathOf(const DosPath& path, Operation operation);
  std::optional<std::string> findEntry(const std::string& directory, const std::string& name,
                                       Operation operation, struct stat& info);
  bool statFound(const std::string& hostPath, Operation operation, struct stat& info);
  std::optional<std::string> caseInsensitiveMatch(const std::string& directory,
                                                  const std::string& name, Operation operation);
  int openWithFallback(const std::string& hostPath, const ModeRule& rule, int& accessMode);
  void refuseDirectory(int fd, Operation operation);

  Syscalls& syscalls_;
};

std::unique_ptr<File> PosixFileSystem::open(std::string_view dosPath, OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  return openResolved(hostPathOf(parseDosPath(dosPath, rule.operation), rule.operation), rule);
}

std::unique_ptr<File> PosixFileSystem::openHost(std::string_view hostPath, OpenMode mode) {
  return openResolved(std::string(hostPath), ruleFor(mode));
}

std::unique_ptr<File> PosixFileSystem::openResolved(const std::string& hostPath,
                                                    const ModeRule& rule) {
  int accessMode = rule.flags & O_ACCMODE;
  const int fd = openWithFallback(hostPath, rule, accessMode);
  // Only a read-only open can succeed on a directory.
  if (accessMode == O_RDONLY) refuseDirectory(fd, rule.operation);
  return std::make_unique<PosixFile>(syscalls_, fd, accessMode);
}

// The directory part resolved by the system; the last name as open() finds it.
std::string PosixFileSystem::hostPath(std::string_view dosPath) {
  const DosPath path = parseDosPath(dosPath, Operation::ResolvePath);
  const std::string found = hostPathOf(path, Operation::ResolvePath);
  const auto [directory, name] = splitHostPath(found);
  std::string resolved;
  if (retryInterrupted([&] { return syscalls_.realPath(directory.c_str(), resolved); }) != 0) {
    if (errno == ENOENT) throw FatalError(RunError::PathNotFound, Operation::ResolvePath);
    failWith(errno, Operation::ResolvePath);
  }
  if (path.components.empty()) return resolved;
  return resolved == "/" ? "/" + name : resolved + "/" + name;
}

bool PosixFileSystem::hostEntryExists(std::string_view hostPath) {
  const std::string path(hostPath);
  struct stat info {};
  if (retryInterrupted([&] { return syscalls_.stat(path.c_str(), &info); }) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  failWith(errno, Operation::ResolvePath);
}

void PosixFileSystem::rename(std::string_view fromHostPath, std::string_view toHostPath) {
  const std::string from(fromHostPath), to(toHostPath);
  if (retryInterrupted([&] { return syscalls_.rename(from.c_str(), to.c_str()); }) != 0) {
    failWith(errno, Operation::RenameFile);
  }
}

void PosixFileSystem::remove(std::string_view hostPath) {
  const std::string path(hostPath);
  if (retryInterrupted([&] { return syscalls_.unlink(path.c_str()); }) != 0) {
    failWith(errno, Operation::RemoveFile);
  }
}

// A file system that cannot flush a directory says so with EINVAL; there is
// nothing more to be done there.
void PosixFileSystem::flushDirectoryOf(std::string_view hostPath) {
  const std::string directory = splitHostPath(std::string(hostPath)).first;
  const int fd = retryInterrupted(
      [&] { return syscalls_.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) failWith(errno, Operation::FlushDirectory);
  const int flushed = retryInterrupted([&] { return syscalls_.fsync(fd); });
  const int error = errno;
  const int closed = syscalls_.close(fd);
  if (flushed != 0 && error != EINVAL) failWith(error, Operation::FlushDirectory);
  if (closed != 0 && errno != EINTR) failWith(errno, Operation::FlushDirectory);
}

// Walks the components from the root or the current directory. A directory
// on the way must exist and be a directory; a last name found neither exactly
// nor ignoring case stays as written, so a created file is named as the
// program writes it.
std::string PosixFileSystem::hostPathOf(const DosPath& path, Operation operation) {
  std::string directory = path.fromRoot ? "/" : "";
  const std::size_t count = path.components.size();
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& name = path.components[k];
    struct stat info {};
    const std::optional<std::string> found = findEntry(directory, name, operation, info);
    if (k + 1 == count) return directory + found.value_or(name);
    if (!found || !S_ISDIR(info.st_mode)) throw FatalError(RunError::PathNotFound, operation);
    directory += *found + "/";
  }
  return directory.empty() ? "." : directory;
}

// The entry of `directory` (empty or ending in "/") for `name`: the exact name
// when it exists, else the first entry in byte order that matches it ignoring
// case. Fills `info` for the entry found.
std::optional<std::string> PosixFileSystem::findEntry(const std::string& directory,
                                                      const std::string& name, Operation operation,
                                                      struct stat& info) {
  if (statFound(directory + name, operation, info)) return name;
  std::optional<std::string> match = caseInsensitiveMatch(directory, name, operation);
  if (match && !statFound(directory + *match, operation, info)) return std::nullopt;
  return match;
}

// False for a missing entry; any other failure ends the run.
bool PosixFileSystem::statFound(const std::string& hostPath, Operation operation,
                                struct stat& info) {
  if (retryInterrupted([&] { return syscalls_.stat(hostPath.c_str(), &info); }) == 0) return true;
  if (errno != ENOENT) failWith(errno, operation);
  return false;
}

std::optional<std::string> PosixFileSystem::caseInsensitiveMatch(const std::string& directory,
                                                                 const std::string& name,
                                                                 Operation operation) {
  const std::string listed = directory.empty() ? "." : directory;
  std::vector<std::string> entries;
  if (retryInterrupted([&] { return syscalls_.listDirectory(listed.c_str(), entries); }) != 0) {
    if (errno == ENOENT) throw FatalError(RunError::PathNotFound, operation);
    failWith(errno, operation);
  }
  std::optional<std::string> first;
  for (const std::string& entry : entries) {
    if (entry == name) return entry;
    if (sameNameIgnoringCase(entry, name) && (!first || entry < *first)) first = entry;
  }
  return first;
}

// Opens with the mode's flags; where read-write is refused and the mode allows
// it, tries write-only and then read-only. Sets `accessMode` to the one granted.
int PosixFileSystem::openWithFallback(const std::string& hostPath, const ModeRule& rule,
                                      int& accessMode) {
  const int creation = rule.flags & ~O_ACCMODE;
  const std::vector<int> tries =
      rule.fallsBack ? std::vector<int>{O_RDWR, O_WRONLY, O_RDONLY} : std::vector<int>{accessMode};
  for (const int access : tries) {
    const int fd = retryInterrupted(
        [&] { return syscalls_.open(hostPath.c_str(), access | creation | O_CLOEXEC, 0666); });
    if (fd >= 0) {
      accessMode = access;
      return fd;
    }
    if (!rule.fallsBack || !refusesAccess(errno)) break;
  }
  // A file to be created can only be missing its directory.
  if (errno == ENOENT && (creation & O_CREAT))
    throw FatalError(RunError::PathNotFound, rule.operation);
  failWith(errno, rule.operation);
}

void PosixFileSystem::refuseDirectory(int fd, Operation operation) {
  struct stat info {};
  if (retryInterrupted([&] { return syscalls_.fstat(fd, &info); }) != 0) {
    const int error = errno;
    syscalls_.close(fd);
    failWith(error, operation);
  }
  if (S_ISDIR(info.st_mode)) {
    syscalls_.close(fd);
    throw FatalError(RunError::PathFileAccessError, operation);
  }
}

}  // namespace

std::unique_ptr<FileSystem> newPosixFileSystem(Syscalls& syscalls) {
  return std::make_unique<PosixFileSystem>(syscalls);
}

std::unique_ptr<FileSystem> newSystemFileSystem() { return newPosixFileSystem(realSyscalls()); }

}  // namespace tierling

// The board's files on a POSIX host, reached through DOS-style paths.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/syscalls.h"
#include "platform/system.h"
#include "text/code_page_437.h"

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

[[noreturn]] void failWith(int error, Operation operation, const std::string& subject) {
  throw FatalError(runErrorFor(error), operation, {subject, std::strerror(error)});
}

// The reason given for a file that another process holds a lock on.
constexpr char kInUse[] = "in use: another program holds a lock on it";
// The reason given for a write to a file that could be opened only for
// reading, and why the system refused more where it did.
std::string readOnlyReason(std::string_view refusal) {
  std::string reason = "open for reading only";
  if (!refusal.empty()) reason += ": " + std::string(refusal);
  return reason;
}

// Makes `call` again for as long as it is interrupted by a signal.
template <typename SystemCall>
auto retryInterrupted(SystemCall call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// The errors with which the system refuses an access mode but might grant a
// narrower one.
bool refusesAccess(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A file as the system knows it, whatever name it was reached by.
struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};

FileId idOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// The files this file system holds locked, through lock() or an open that
// writes: its own opens, locks and probes of them do not lock again, and
// rely on the locks the first one took for as long as that one lives.
class HeldFiles {
 public:
  bool contains(FileId id) const { return held_.contains(id); }
  void add(FileId id) { held_.insert(id); }
  void remove(FileId id) { held_.erase(held_.find(id)); }

 private:
  std::multiset<FileId> held_;
};

// One file's place among the held ones, for as long as it lives or until
// let go.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(HeldFiles& files, FileId id) : files_(&files), id_(id) { files.add(id); }
  ~HeldFile() { letGo(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  HeldFile(HeldFile&& other) noexcept
      : files_(std::exchange(other.files_, nullptr)), id_(other.id_) {}
  HeldFile& operator=(HeldFile&& other) noexcept {
    letGo();
    files_ = std::exchange(other.files_, nullptr);
    id_ = other.id_;
    return *this;
  }

  void letGo() {
    if (files_ != nullptr) std::exchange(files_, nullptr)->remove(id_);
  }

 private:
  HeldFiles* files_ = nullptr;
  FileId id_{};
};

// One open descriptor, closed quietly when it goes unless released.
class Descriptor {
 public:
  Descriptor(Syscalls& syscalls, int fd) : syscalls_(syscalls), fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) syscalls_.close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  Syscalls& syscalls_;
  int fd_;
};

// One open file. Reads and writes go straight to the system at the offsets
// given; an access the open mode did not get is refused before any call.
class PosixFile final : public File {
 public:
  PosixFile(Syscalls& syscalls, int fd, int accessMode, std::string subject,
            std::string writeRefusal, HeldFile held)
      : File(std::move(subject)),
        syscalls_(syscalls),
        fd_(fd),
        canRead_(accessMode != O_WRONLY),
        canWrite_(accessMode != O_RDONLY),
        writeRefusal_(std::move(writeRefusal)),
        held_(std::move(held)) {}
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
  void require(bool allowed, Operation operation, std::string_view why) const {
    if (!allowed) {
      throw FatalError(RunError::PathFileAccessError, operation, {subject(), std::string(why)});
    }
  }
  void requireWrite(Operation operation) const {
    require(canWrite_, operation, readOnlyReason(writeRefusal_));
  }

  Syscalls& syscalls_;
  int fd_;  // -1 once closed
  const bool canRead_;
  const bool canWrite_;
  const std::string writeRefusal_;  // why the system refused write access, if it did
  HeldFile held_;                   // while this descriptor holds the file's locks
};

std::int64_t PosixFile::length() {
  struct stat info {};
  if (retryInterrupted([&] { return syscalls_.fstat(fd_, &info); }) != 0) {
    failWith(errno, Operation::FileLength, subject());
  }
  return info.st_size;
}

std::size_t PosixFile::readAt(std::int64_t offset, char* buffer, std::size_t size) {
  require(canRead_, Operation::ReadBytes, "open for writing only");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = retryInterrupted([&] {
      return syscalls_.pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
    });
    if (got < 0) failWith(errno, Operation::ReadBytes, subject());
    if (got == 0) break;  // end of file
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void PosixFile::writeAt(std::int64_t offset, std::string_view bytes) {
  requireWrite(Operation::WriteBytes);
  const ssize_t put = retryInterrupted([&] {
    return syscalls_.pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  });
  if (put < 0) failWith(errno, Operation::WriteBytes, subject());
  if (static_cast<std::size_t>(put) < bytes.size()) {
    throw FatalError(RunError::DiskFull, Operation::WriteBytes,
                     {subject(), "the system took " + std::to_string(put) + " of " +
                                     std::to_string(bytes.size()) + " bytes"});
  }
}

void PosixFile::flush() {
  if (retryInterrupted([&] { return syscalls_.fsync(fd_); }) != 0) {
    failWith(errno, Operation::FlushFile, subject());
  }
}

void PosixFile::cutBack(std::int64_t length) {
  requireWrite(Operation::CutBack);
  if (retryInterrupted([&] { return syscalls_.ftruncate(fd_, static_cast<off_t>(length)); }) != 0) {
    failWith(errno, Operation::CutBack, subject());
  }
}

// The descriptor is released even when close fails, and after EINTR too, so
// close is never made twice.
void PosixFile::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  held_.letGo();
  if (syscalls_.close(fd) != 0 && errno != EINTR) failWith(errno, Operation::CloseFile, subject());
}

// How each open mode reaches the system. WriteText empties the file only
// once it is locked, so its O_TRUNC is an ftruncate after the open.
struct ModeRule {
  Operation operation;
  int flags;       // access mode and creation flags
  bool fallsBack;  // read-write refused: try write-only, then read-only
  bool empties;
};

ModeRule ruleFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadLines: return {Operation::OpenLines, O_RDONLY, false, false};
    case OpenMode::Append: return {Operation::OpenAppend, O_RDWR | O_CREAT, false, false};
    case OpenMode::WriteText: return {Operation::OpenWriteText, O_WRONLY | O_CREAT, false, true};
    case OpenMode::Bytes: return {Operation::OpenBytes, O_RDWR | O_CREAT, true, false};
    case OpenMode::ExistingBytes: return {Operation::OpenExistingBytes, O_RDWR, true, false};
    case OpenMode::ExistingBytesReadOnly:
      return {Operation::OpenExistingBytes, O_RDONLY, false, false};
  }
  return {Operation::OpenBytes, O_RDWR | O_CREAT, true, false};
}

// The access(2) bits for an access mode.
int accessBits(int accessMode) {
  switch (accessMode) {
    case O_RDONLY: return R_OK;
    case O_WRONLY: return W_OK;
    default: return R_OK | W_OK;
  }
}

// A DOS path on its way to a host path. Walks the components from the root
// or the current directory; a directory on the way must exist and be a
// directory; a last name found neither exactly nor ignoring case stays as
// written, so a created file is named as the program writes it. Every
// failure on the way names the path as far as it was found.
class HostLookup {
 public:
  HostLookup(Syscalls& syscalls, std::string_view dosPath, Operation operation)
      : syscalls_(syscalls),
        dosPath_(dosPath),
        path_(parseDosPath(dosPath, operation)),
        operation_(operation),
        directory_(path_.fromRoot ? "/" : "") {}

  // A host path, taken as it is: no DOS name rules, no search ignoring case.
  struct FromHost {};
  HostLookup(Syscalls& syscalls, FromHost, std::string_view hostPath, Operation operation)
      : syscalls_(syscalls),
        dosPath_(hostPath),
        operation_(operation),
        fromHost_(true),
        directory_(hostPath.substr(0, hostPath.find_last_of('/') + 1)),
        found_(hostPath.substr(directory_.size())) {}

  // The host path of the file; fills `info` and returns true when it exists.
  // A host lookup gives the path alone, and true.
  bool resolve(std::string& hostPath, struct stat& info);
  // The host directory the file lies in: "" for the current one, else ending in "/".
  const std::string& directory() const { return directory_; }

  // "dosPath (host path)": the host path absolute, through the directories
  // found, with the rest as written. A host path alone for a host lookup.
  std::string subject() const;
  // The host path from the root, the last name as found: a path of plain
  // names joined to `currentDirectory` (where it is not from the root), any
  // other one's directories through realpath. REQUIRES: resolve() has been called.
  std::string absolute(const std::function<std::string()>& currentDirectory) const;
  [[noreturn]] void fail(int error) const { failWith(error, operation_, subject()); }
  [[noreturn]] void failAs(RunError error, int reason) const {
    throw FatalError(error, operation_, {subject(), std::strerror(reason)});
  }
  // Another process holds a lock on the file.
  [[noreturn]] void failInUse() const {
    throw FatalError(RunError::PermissionDenied, operation_, {subject(), kInUse});
  }

 private:
  std::optional<std::string> findEntry(const std::string& name, struct stat& info);
  bool statFound(const std::string& hostPath, struct stat& info);
  std::optional<std::string> caseInsensitiveMatch(const std::string& name);

  Syscalls& syscalls_;
  const std::string dosPath_;
  const DosPath path_;
  const Operation operation_;
  const bool fromHost_ = false;
  std::string directory_;  // the directories found so far
  std::size_t next_ = 0;   // the first component not yet found
  std::string found_;      // the last component, once resolved
};

bool HostLookup::resolve(std::string& hostPath, struct stat& info) {
  // A host path is not looked up: the open that follows finds out.
  if (fromHost_) {
    hostPath = dosPath_;
    return true;
  }
  const std::size_t count = path_.components.size();
  if (count == 0) {
    hostPath = directory_.empty() ? "." : directory_;
    return statFound(hostPath, info);
  }
  for (; next_ + 1 < count; ++next_) {
    const std::optional<std::string> found = findEntry(path_.components[next_], info);
    if (!found) failAs(RunError::PathNotFound, ENOENT);
    if (!S_ISDIR(info.st_mode)) failAs(RunError::PathNotFound, ENOTDIR);
    directory_ += *found + "/";
  }
  const std::optional<std::string> last = findEntry(path_.components[next_], info);
  found_ = last.value_or(path_.components[next_]);
  ++next_;
  hostPath = directory_ + found_;
  return last.has_value();
}

std::string HostLookup::absolute(const std::function<std::string()>& currentDirectory) const {
  // A path of plain names: from the root already, or from the current directory.
  const bool plain =
      std::none_of(path_.components.begin(), path_.components.end(),
                   [](const std::string& name) { return name == "." || name == ".."; });
  if (plain && !found_.empty())
    return (path_.fromRoot ? "" : currentDirectory() + "/") + directory_ + found_;
  const std::string start = directory_.empty() ? "." : directory_;
  std::string resolved;
  if (retryInterrupted([&] { return syscalls_.realPath(start.c_str(), resolved); }) != 0) {
    fail(errno);
  }
  if (found_.empty()) return resolved;
  return resolved + (resolved.ends_with('/') ? "" : "/") + found_;
}

std::string HostLookup::subject() const {
  if (fromHost_) return withoutControlBytes(dosPath_);
  std::string resolved;
  std::string host;
  const std::string whole = directory_ + found_;
  if (!found_.empty() && syscalls_.realPath(whole.c_str(), resolved) == 0) {
    host = resolved;
  } else {
    const std::string start = directory_.empty() ? "." : directory_;
    host = syscalls_.realPath(start.c_str(), resolved) == 0 ? resolved : directory_;
    if (!host.empty() && host.back() != '/') host += '/';
    host += found_;
    for (std::size_t k = next_; k < path_.components.size(); ++k) {
      if (!host.empty() && host.back() != '/') host += '/';
      host += path_.components[k];
    }
  }
  return withoutControlBytes(dosPath_) + " (" + withoutControlBytes(host) + ")";
}

// The entry of the current directory for `name`: the exact name when it
// exists, else the first entry in byte order that matches it ignoring case.
// Fills `info` for the entry found.
std::optional<std::string> HostLookup::findEntry(const std::string& name, struct stat& info) {
  if (statFound(directory_ + name, info)) return name;
  std::optional<std::string> match = caseInsensitiveMatch(name);
  if (match && !statFound(directory_ + *match, info)) return std::nullopt;
  return match;
}

// False for a missing entry; any other failure ends the run.
bool HostLookup::statFound(const std::string& hostPath, struct stat& info) {
  if (retryInterrupted([&] { return syscalls_.stat(hostPath.c_str(), &info); }) == 0) return true;
  if (errno != ENOENT) fail(errno);
  return false;
}

std::optional<std::string> HostLookup::caseInsensitiveMatch(const std::string& name) {
  const std::string listed = directory_.empty() ? "." : directory_;
  std::vector<std::string> entries;
  if (retryInterrupted([&] { return syscalls_.listDirectory(listed.c_str(), entries); }) != 0) {
    if (errno == ENOENT) failAs(RunError::PathNotFound, ENOENT);
    fail(errno);
  }
  std::optional<std::string> first;
  for (const std::string& entry : entries) {
    if (entry == name) return entry;
    if (sameNameIgnoringCase(entry, name) && (!first || entry < *first)) first = entry;
  }
  return first;
}

// The locks on a file held through one descriptor, for as long as it lives.
class PosixFileLock final : public FileLock {
 public:
  PosixFileLock(Syscalls& syscalls, int fd, HeldFile held)
      : syscalls_(syscalls), fd_(fd), held_(std::move(held)) {}
  ~PosixFileLock() override {
    held_.letGo();
    syscalls_.close(fd_);
  }

 private:
  Syscalls& syscalls_;
  const int fd_;
  HeldFile held_;
};

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(Syscalls& syscalls) : syscalls_(syscalls) {}

  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode) override;
  std::unique_ptr<FileLock> lock(std::string_view dosPath) override;
  void probe(std::string_view dosPath, OpenMode mode) override;
  std::string hostPath(std::string_view dosPath) override;
  std::unique_ptr<File> openHost(std::string_view hostPath, OpenMode mode) override;
  std::unique_ptr<FileLock> lockHost(std::string_view hostPath) override;
  bool hostEntryExists(std::string_view hostPath) override;
  void rename(std::string_view fromHostPath, std::string_view toHostPath) override;
  void remove(std::string_view hostPath) override;
  void flushDirectoryOf(std::string_view hostPath) override;

 private:
  std::unique_ptr<File> openFound(HostLookup& lookup, OpenMode mode);
  const std::string& currentDirectory();
  std::unique_ptr<FileLock> lockFound(HostLookup& lookup);
  struct Opened {
    int fd;
    int accessMode;
    std::string writeRefusal;  // strerror of the refused write access, if any
  };

  Opened openWithFallback(const HostLookup& lookup, const std::string& hostPath,
                          const ModeRule& rule);
  struct stat statOfOpen(const HostLookup& lookup, int fd, bool refuseDirectory);
  void lockDescriptor(const HostLookup& lookup, int fd, int accessMode);
  void probeAccess(const HostLookup& lookup, const std::string& hostPath, const ModeRule& rule);
  void probeLocks(const HostLookup& lookup, const std::string& hostPath);

  Syscalls& syscalls_;
  HeldFiles held_;
  std::optional<std::string> currentDirectory_;  // once known
};

std::unique_ptr<File> PosixFileSystem::open(std::string_view dosPath, OpenMode mode) {
  HostLookup lookup(syscalls_, dosPath, ruleFor(mode).operation);
  return openFound(lookup, mode);
}

std::unique_ptr<File> PosixFileSystem::openHost(std::string_view hostPath, OpenMode mode) {
  HostLookup lookup(syscalls_, HostLookup::FromHost{}, hostPath, ruleFor(mode).operation);
  return openFound(lookup, mode);
}

std::unique_ptr<File> PosixFileSystem::openFound(HostLookup& lookup, OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  std::string hostPath;
  struct stat info {};
  lookup.resolve(hostPath, info);
  const Opened opened = openWithFallback(lookup, hostPath, rule);
  Descriptor fd(syscalls_, opened.fd);
  // Only a read-only open can succeed on a directory.
  const bool readOnly = opened.accessMode == O_RDONLY;
  HeldFile held;
  if (readOnly || modeWrites(mode)) {
    const struct stat reached = statOfOpen(lookup, fd.get(), readOnly);
    if (modeWrites(mode) && !held_.contains(idOf(reached))) {
      lockDescriptor(lookup, fd.get(), opened.accessMode);
      held = HeldFile(held_, idOf(reached));
    }
    // As O_TRUNC would: only a regular file is emptied.
    if (rule.empties && S_ISREG(reached.st_mode) &&
        retryInterrupted([&] { return syscalls_.ftruncate(fd.get(), 0); }) != 0) {
      lookup.fail(errno);
    }
  }
  return std::make_unique<PosixFile>(syscalls_, fd.release(), opened.accessMode, lookup.subject(),
                                     opened.writeRefusal, std::move(held));
}

std::unique_ptr<FileLock> PosixFileSystem::lock(std::string_view dosPath) {
  HostLookup lookup(syscalls_, dosPath, ruleFor(OpenMode::ExistingBytes).operation);
  return lockFound(lookup);
}

std::unique_ptr<FileLock> PosixFileSystem::lockHost(std::string_view hostPath) {
  HostLookup lookup(syscalls_, HostLookup::FromHost{}, hostPath,
                    ruleFor(OpenMode::ExistingBytes).operation);
  return lockFound(lookup);
}

std::unique_ptr<FileLock> PosixFileSystem::lockFound(HostLookup& lookup) {
  const ModeRule rule = ruleFor(OpenMode::ExistingBytes);
  std::string hostPath;
  struct stat info {};
  lookup.resolve(hostPath, info);
  const Opened opened = openWithFallback(lookup, hostPath, rule);
  Descriptor fd(syscalls_, opened.fd);
  const FileId id = idOf(statOfOpen(lookup, fd.get(), opened.accessMode == O_RDONLY));
  if (!held_.contains(id)) lockDescriptor(lookup, fd.get(), opened.accessMode);
  HeldFile held(held_, id);
  return std::make_unique<PosixFileLock>(syscalls_, fd.release(), std::move(held));
}

void PosixFileSystem::probe(std::string_view dosPath, OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  HostLookup lookup(syscalls_, dosPath, rule.operation);
  std::string hostPath;
  struct stat info {};
  if (!lookup.resolve(hostPath, info)) {
    if ((rule.flags & O_CREAT) == 0) lookup.fail(ENOENT);
    const std::string directory = lookup.directory().empty() ? "." : lookup.directory();
    if (retryInterrupted([&] { return syscalls_.access(directory.c_str(), W_OK | X_OK); }) != 0) {
      lookup.fail(errno);
    }
    return;
  }
  if (S_ISDIR(info.st_mode)) lookup.fail(EISDIR);
  probeAccess(lookup, hostPath, rule);
  if (mode != OpenMode::ReadLines && !held_.contains(idOf(info))) probeLocks(lookup, hostPath);
}

// The directories resolved by the system; the last name as open() finds it.
std::string PosixFileSystem::hostPath(std::string_view dosPath) {
  HostLookup lookup(syscalls_, dosPath, Operation::ResolvePath);
  std::string found;
  struct stat info {};
  lookup.resolve(found, info);
  return lookup.absolute([this] { return currentDirectory(); });
}

// The current directory through realpath, once: the program never changes it.
// "" for the root, so that a name joins it with one "/".
const std::string& PosixFileSystem::currentDirectory() {
  if (!currentDirectory_) {
    std::string resolved;
    if (retryInterrupted([&] { return syscalls_.realPath(".", resolved); }) != 0) {
      failWith(errno, Operation::ResolvePath, ".");
    }
    currentDirectory_ = resolved == "/" ? "" : resolved;
  }
  return *currentDirectory_;
}

bool PosixFileSystem::hostEntryExists(std::string_view hostPath) {
  const std::string path(hostPath);
  struct stat info {};
  if (retryInterrupted([&] { return syscalls_.stat(path.c_str(), &info); }) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  failWith(errno, Operation::ResolvePath, withoutControlBytes(path));
}

void PosixFileSystem::rename(std::string_view fromHostPath, std::string_view toHostPath) {
  const std::string from(fromHostPath), to(toHostPath);
  if (retryInterrupted([&] { return syscalls_.rename(from.c_str(), to.c_str()); }) != 0) {
    failWith(errno, Operation::RenameFile, withoutControlBytes(from));
  }
}

void PosixFileSystem::remove(std::string_view hostPath) {
  const std::string path(hostPath);
  if (retryInterrupted([&] { return syscalls_.unlink(path.c_str()); }) != 0) {
    failWith(errno, Operation::RemoveFile, withoutControlBytes(path));
  }
}

// A file system that cannot flush a directory says so with EINVAL; there is
// nothing more to be done there.
void PosixFileSystem::flushDirectoryOf(std::string_view hostPath) {
  const std::size_t slash = hostPath.find_last_of('/');
  const std::string directory = slash == std::string_view::npos ? "."
                                : slash == 0                    ? "/"
                                             : std::string(hostPath.substr(0, slash));
  const std::string subject = withoutControlBytes(directory);
  const int fd = retryInterrupted(
      [&] { return syscalls_.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) failWith(errno, Operation::FlushDirectory, subject);
  const int flushed = retryInterrupted([&] { return syscalls_.fsync(fd); });
  const int error = errno;
  const int closed = syscalls_.close(fd);
  if (flushed != 0 && error != EINVAL) failWith(error, Operation::FlushDirectory, subject);
  if (closed != 0 && errno != EINTR) failWith(errno, Operation::FlushDirectory, subject);
}

// Opens with the mode's flags; where read-write is refused and the mode allows
// it, tries write-only and then read-only.
PosixFileSystem::Opened PosixFileSystem::openWithFallback(const HostLookup& lookup,
                                                          const std::string& hostPath,
                                                          const ModeRule& rule) {
  const int creation = rule.flags & ~O_ACCMODE;
  const std::vector<int> tries = rule.fallsBack ? std::vector<int>{O_RDWR, O_WRONLY, O_RDONLY}
                                                : std::vector<int>{rule.flags & O_ACCMODE};
  std::string writeRefusal;
  for (const int access : tries) {
    const int fd = retryInterrupted(
        [&] { return syscalls_.open(hostPath.c_str(), access | creation | O_CLOEXEC, 0666); });
    if (fd >= 0) return {fd, access, writeRefusal};
    if (!rule.fallsBack || !refusesAccess(errno)) break;
    if (access == O_WRONLY) writeRefusal = std::strerror(errno);
  }
  // A file to be created can only be missing its directory.
  if (errno == ENOENT && (creation & O_CREAT)) lookup.failAs(RunError::PathNotFound, ENOENT);
  lookup.fail(errno);
}

// What a new descriptor reached; a directory, where `refuseDirectory`, is
// "Path/File access error".
struct stat PosixFileSystem::statOfOpen(const HostLookup& lookup, int fd, bool refuseDirectory) {
  struct stat info {};
  if (retryInterrupted([&] { return syscalls_.fstat(fd, &info); }) != 0) lookup.fail(errno);
  if (refuseDirectory && S_ISDIR(info.st_mode)) lookup.fail(EISDIR);
  return info;
}

// An open-file-description record lock over the whole file (a write lock,
// or a read lock where the descriptor may only read), then flock: either
// one held elsewhere refuses the file. Neither waits.
void PosixFileSystem::lockDescriptor(const HostLookup& lookup, int fd, int accessMode) {
  struct flock record {};
  record.l_type = accessMode == O_RDONLY ? F_RDLCK : F_WRLCK;
  record.l_whence = SEEK_SET;
  if (retryInterrupted([&] { return syscalls_.fcntlLock(fd, F_OFD_SETLK, &record); }) != 0) {
    if (errno == EAGAIN || errno == EACCES) lookup.failInUse();
    lookup.fail(errno);
  }
  if (retryInterrupted([&] { return syscalls_.flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) lookup.failInUse();
    lookup.fail(errno);
  }
}

// Whether the open would get the access the mode needs, asked of the system
// without opening: the errors are the ones the open would meet.
void PosixFileSystem::probeAccess(const HostLookup& lookup, const std::string& hostPath,
                                  const ModeRule& rule) {
  const auto refused = [&](int accessMode) {
    const int bits = accessBits(accessMode);
    return retryInterrupted([&] { return syscalls_.access(hostPath.c_str(), bits); }) != 0;
  };
  if (!rule.fallsBack) {
    if (refused(rule.flags & O_ACCMODE)) lookup.fail(errno);
    return;
  }
  if (!refused(O_RDWR)) return;
  if (!refusesAccess(errno)) lookup.fail(errno);
  if (!refused(O_WRONLY)) return;
  if (!refusesAccess(errno)) lookup.fail(errno);
  const std::string why = readOnlyReason(std::strerror(errno));
  if (refused(O_RDONLY)) lookup.fail(errno);
  throw FatalError(RunError::PathFileAccessError, Operation::WriteBytes, {lookup.subject(), why});
}

// Looks for another process's lock through a descriptor that only reads:
// asks for a conflicting record lock, and tries flock and lets it go again.
// A file this process may not read is passed over.
void PosixFileSystem::probeLocks(const HostLookup& lookup, const std::string& hostPath) {
  const int opened = retryInterrupted([&] {
    return syscalls_.open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  });
  if (opened < 0) {
    if (refusesAccess(errno)) return;
    lookup.fail(errno);
  }
  Descriptor fd(syscalls_, opened);
  struct flock record {};
  record.l_type = F_WRLCK;
  record.l_whence = SEEK_SET;
  if (retryInterrupted([&] { return syscalls_.fcntlLock(fd.get(), F_OFD_GETLK, &record); }) != 0) {
    lookup.fail(errno);
  }
  if (record.l_type != F_UNLCK) lookup.failInUse();
  if (retryInterrupted([&] { return syscalls_.flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) lookup.failInUse();
    lookup.fail(errno);
  }
}

}  // namespace

std::unique_ptr<FileSystem> newPosixFileSystem(Syscalls& syscalls) {
  return std::make_unique<PosixFileSystem>(syscalls);
}

std::unique_ptr<FileSystem> newSystemFileSystem() { return newPosixFileSystem(realSyscalls()); }

}  // namespace tierling

// The board's files on a POSIX host, reached through DOS-style paths.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/posix/board_owner.h"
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

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

FileKind kindOf(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileKind::Regular;
  if (S_ISCHR(info.st_mode)) return FileKind::Device;
  if (S_ISDIR(info.st_mode)) return FileKind::Directory;
  return FileKind::Other;
}

// Why a board file cannot be of this kind, or nothing: a read or write must
// never wait on a FIFO or a socket, and a directory or a block device is no
// board file.
std::optional<std::string> kindRefusal(const struct stat& info) {
  if (S_ISFIFO(info.st_mode)) return "it is a FIFO (a named pipe), not a file";
  if (S_ISSOCK(info.st_mode)) return "it is a socket, not a file";
  if (S_ISBLK(info.st_mode)) return "it is a block device, not a file";
  if (S_ISDIR(info.st_mode)) return std::string(std::strerror(EISDIR));
  return std::nullopt;
}

// Whether a board file of this kind is locked: a device (the null device) is
// shared by every program that discards output through it, and a lock on it
// would keep out a second run that does the same.
bool takesLocks(const struct stat& info) { return S_ISREG(info.st_mode); }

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
  bool own;  // the run's own file: no link followed, trusted only when it is ours
};

ModeRule ruleFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadLines: return {Operation::OpenLines, O_RDONLY, false, false, false};
    case OpenMode::Append: return {Operation::OpenAppend, O_RDWR | O_CREAT, false, false, false};
    case OpenMode::WriteText:
      return {Operation::OpenWriteText, O_WRONLY | O_CREAT, false, true, false};
    case OpenMode::Bytes: return {Operation::OpenBytes, O_RDWR | O_CREAT, true, false, false};
    case OpenMode::ExistingBytes: return {Operation::OpenExistingBytes, O_RDWR, true, false, false};
    case OpenMode::ExistingBytesReadOnly:
      return {Operation::OpenExistingBytes, O_RDONLY, false, false, false};
    case OpenMode::OwnRead: return {Operation::OpenExistingBytes, O_RDONLY, false, false, true};
    case OpenMode::OwnWrite: return {Operation::OpenWriteText, O_RDWR | O_CREAT, false, true, true};
    case OpenMode::OwnBytes: return {Operation::OpenExistingBytes, O_RDWR, false, false, true};
  }
  return {Operation::OpenBytes, O_RDWR | O_CREAT, true, false, false};
}

// The access(2) bits for an access mode.
int accessBits(int accessMode) {
  switch (accessMode) {
    case O_RDONLY: return R_OK;
    case O_WRONLY: return W_OK;
    default: return R_OK | W_OK;
  }
}

// Whether root's guard looks at a file opened in this mode: TIERLING.CFG
// (the one file read as lines) and every file the run writes.
bool guardedMode(OpenMode mode) { return mode == OpenMode::ReadLines || modeWrites(mode); }

// A directory on the way to the board's files, held open from the moment it
// was looked up: every name in it is reached through this descriptor.
struct HeldDirectory {
  int fd = -1;
  std::string shown;  // its host path, for messages
  struct stat info {};
};

// `name` in the directory shown as `directory`: "." (the current directory,
// where the system could not say its path) adds nothing.
std::string joinedPath(const std::string& directory, const std::string& name) {
  if (directory == ".") return name;
  return directory + (directory.ends_with('/') ? "" : "/") + name;
}

// One DOS path, looked up once: the directory its last name lies in, and
// the name as found there (else as written).
struct Entry {
  std::string dosPath;
  std::shared_ptr<HeldDirectory> directory;
  std::string name;

  std::string hostPath() const {
    if (name == ".") return directory->shown;
    return joinedPath(directory->shown, name);
  }
  // "dosPath (host path)", as a failure names the file.
  std::string subject() const {
    return withoutControlBytes(dosPath) + " (" + withoutControlBytes(hostPath()) + ")";
  }
};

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

// A name in a directory, whichever DOS path reached it.
struct Place {
  FileId directory;
  std::string name;
  auto operator<=>(const Place&) const = default;
};

Place placeOf(const Entry& entry) { return {idOf(entry.directory->info), entry.name}; }

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(Syscalls& syscalls) : syscalls_(syscalls) {}
  ~PosixFileSystem() override {
    for (auto& [key, directory] : directories_) {
      if (directory->fd >= 0) syscalls_.close(directory->fd);
    }
  }

  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode) override;
  std::unique_ptr<FileLock> lock(std::string_view dosPath) override;
  void probe(std::string_view dosPath, OpenMode mode) override;
  std::optional<FileFacts> facts(std::string_view dosPath) override;
  FileFacts currentDirectory() override;
  std::string hostPath(std::string_view dosPath) override;
  void rename(std::string_view fromDosPath, std::string_view toDosPath) override;
  void remove(std::string_view dosPath) override;
  void flushDirectoryOf(std::string_view dosPath) override;

 private:
  struct Opened {
    int fd;
    int accessMode;
    std::string writeRefusal;  // strerror of the refused write access, if any
    bool made;                 // the open created the file
  };

  Entry& lookUp(std::string_view dosPath, Operation operation);
  std::shared_ptr<HeldDirectory> directoryOf(const DosPath& path, std::size_t count,
                                             std::string_view dosPath, Operation operation);
  std::shared_ptr<HeldDirectory> startDirectory(bool fromRoot, Operation operation);
  std::shared_ptr<HeldDirectory> hold(const std::string& key,
                                      std::shared_ptr<HeldDirectory> directory, int opened,
                                      const std::string& subject, Operation operation);
  std::optional<std::string> findName(const HeldDirectory& directory, const std::string& name,
                                      struct stat& info, const std::string& subject,
                                      Operation operation);
  std::string shownPath(const HeldDirectory& parent, const std::string& name, bool plain);
  bool guards(Operation operation);
  void guard(const struct stat& info, bool isDirectory, const std::string& subject,
             Operation operation);
  void trustOwn(const struct stat& info, const Entry& entry, Operation operation);
  void checkReached(const Entry& entry, const struct stat& info, Operation operation);

  Opened openWithFallback(const Entry& entry, const ModeRule& rule);
  struct stat statOfOpen(const Entry& entry, int fd, Operation operation, bool own);
  void lockDescriptor(const Entry& entry, int fd, int accessMode, Operation operation);
  void probeAccess(const Entry& entry, const ModeRule& rule);
  void probeLocks(const Entry& entry, const ModeRule& rule);
  [[noreturn]] void failOpen(int error, const Entry& entry, const ModeRule& rule);
  [[noreturn]] void failMissingDirectory(const Entry& entry, const ModeRule& rule);
  void forget(const Entry& entry);
  bool statEntry(const Entry& entry, struct stat& info, int flags, Operation operation);

  Syscalls& syscalls_;
  HeldFiles held_;
  std::map<std::string, Entry, std::less<>> entries_;  // by DOS path as asked
  std::map<Place, FileId> seen_;                       // the file first seen at each name
  std::map<std::string, std::shared_ptr<HeldDirectory>> directories_;
  std::optional<std::string> currentPath_;  // the current directory's host path, once known
  std::optional<bool> guards_;              // once known
};

// The current directory's host path through realpath, once: the program never
// changes it. For messages only.
std::string currentHostPath(Syscalls& syscalls, std::optional<std::string>& known) {
  if (!known) {
    std::string resolved;
    known = retryInterrupted([&] { return syscalls.realPath(".", resolved); }) == 0
                ? resolved
                : std::string(".");
  }
  return *known;
}

std::shared_ptr<HeldDirectory> PosixFileSystem::startDirectory(bool fromRoot, Operation operation) {
  const std::string key = fromRoot ? "/" : ".";
  if (const auto found = directories_.find(key); found != directories_.end()) return found->second;
  auto directory = std::make_shared<HeldDirectory>();
  directory->shown = fromRoot ? "/" : currentHostPath(syscalls_, currentPath_);
  const int opened = retryInterrupted([&] {
    return syscalls_.openAt(AT_FDCWD, key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK,
                            0);
  });
  if (opened < 0) failWith(errno, operation, withoutControlBytes(directory->shown));
  return hold(key, directory, opened, withoutControlBytes(directory->shown), operation);
}

// Keeps the directory just opened on `fd` for the file system's life, once
// the system has told what it is and root's guard has let it pass; else it is
// closed again and not kept, so that a later lookup meets the same failure.
std::shared_ptr<HeldDirectory> PosixFileSystem::hold(const std::string& key,
                                                     std::shared_ptr<HeldDirectory> directory,
                                                     int opened, const std::string& subject,
                                                     Operation operation) {
  Descriptor fd(syscalls_, opened);
  if (retryInterrupted([&] { return syscalls_.fstat(fd.get(), &directory->info); }) != 0) {
    failWith(errno, operation, subject);
  }
  guard(directory->info, true, subject, operation);
  directory->fd = fd.release();
  directories_[key] = directory;
  return directory;
}

// The host path of `name` in `parent`, for messages: joined as it is for a
// plain name, else resolved by the system.
std::string PosixFileSystem::shownPath(const HeldDirectory& parent, const std::string& name,
                                       bool plain) {
  std::string joined = joinedPath(parent.shown, name);
  if (plain) return joined;
  std::string resolved;
  return syscalls_.realPath(joined.c_str(), resolved) == 0 ? resolved : joined;
}

// The directory that holds the last of `count` components, walked from the
// root or the current directory, each directory found exactly or ignoring
// case, opened and held. Every failure names the path as far as it was found.
std::shared_ptr<HeldDirectory> PosixFileSystem::directoryOf(const DosPath& path, std::size_t count,
                                                            std::string_view dosPath,
                                                            Operation operation) {
  std::shared_ptr<HeldDirectory> directory = startDirectory(path.fromRoot, operation);
  std::string key = path.fromRoot ? "/" : ".";
  for (std::size_t k = 0; k + 1 < count; ++k) {
    const std::string& component = path.components[k];
    key += "\\" + component;
    if (const auto found = directories_.find(key); found != directories_.end()) {
      directory = found->second;
      continue;
    }
    const auto subjectSoFar = [&](const std::string& name) {
      std::string rest = joinedPath(directory->shown, name);
      for (std::size_t j = k + 1; j < path.components.size(); ++j) rest += "/" + path.components[j];
      return withoutControlBytes(dosPath) + " (" + withoutControlBytes(rest) + ")";
    };
    struct stat info {};
    const std::optional<std::string> name =
        findName(*directory, component, info, subjectSoFar(component), operation);
    if (!name) {
      throw FatalError(RunError::PathNotFound, operation,
                       {subjectSoFar(component), std::strerror(ENOENT)});
    }
    const std::string subject = subjectSoFar(*name);
    if (!S_ISDIR(info.st_mode)) {
      throw FatalError(RunError::PathNotFound, operation, {subject, std::strerror(ENOTDIR)});
    }
    auto next = std::make_shared<HeldDirectory>();
    const int fd = retryInterrupted([&] {
      return syscalls_.openAt(directory->fd, name->c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK, 0);
    });
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        throw FatalError(RunError::PathNotFound, operation, {subject, std::strerror(errno)});
      }
      failWith(errno, operation, subject);
    }
    Descriptor opened(syscalls_, fd);
    struct stat link {};
    const bool plain =
        component != "." && component != ".." &&
        syscalls_.statAt(directory->fd, name->c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISLNK(link.st_mode);
    next->shown = shownPath(*directory, *name, plain);
    // What is wrong with the directory itself names it alone.
    const std::string itself =
        withoutControlBytes(dosPath) + " (" + withoutControlBytes(next->shown) + ")";
    directory = hold(key, next, opened.release(), itself, operation);
  }
  return directory;
}

// The entry of `directory` for `name`: the exact name when it exists, else
// the first entry in byte order that matches it ignoring case. Fills `info`
// for the entry found (links followed; a link that leads nowhere counts as
// found, with its own facts). Nothing when no entry matches.
std::optional<std::string> PosixFileSystem::findName(const HeldDirectory& directory,
                                                     const std::string& name, struct stat& info,
                                                     const std::string& subject,
                                                     Operation operation) {
  const auto statName = [&](const std::string& candidate) {
    if (retryInterrupted(
            [&] { return syscalls_.statAt(directory.fd, candidate.c_str(), &info, 0); }) == 0) {
      return true;
    }
    if (errno != ENOENT) failWith(errno, operation, subject);
    // A link that leads nowhere is still an entry of that name; only ENOENT
    // says that there is none.
    if (retryInterrupted([&] {
          return syscalls_.statAt(directory.fd, candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW);
        }) == 0) {
      return true;
    }
    if (errno != ENOENT) failWith(errno, operation, subject);
    return false;
  };
  if (name == "." || name == "..") {
    if (statName(name)) return name;
    return std::nullopt;
  }
  if (statName(name)) return name;
  std::vector<std::string> names;
  if (retryInterrupted([&] { return syscalls_.listDirectory(directory.fd, names); }) != 0) {
    failWith(errno, operation, subject);
  }
  std::optional<std::string> first;
  for (const std::string& entry : names) {
    if (sameNameIgnoringCase(entry, name) && (!first || entry < *first)) first = entry;
  }
  if (first && !statName(*first)) return std::nullopt;
  return first;
}

// Root's guard is asked first, once the path itself is known to be sound.
Entry& PosixFileSystem::lookUp(std::string_view dosPath, Operation operation) {
  if (const auto found = entries_.find(dosPath); found != entries_.end()) {
    guards(operation);
    return found->second;
  }
  const DosPath path = parseDosPath(dosPath, operation);
  guards(operation);
  Entry entry;
  entry.dosPath = std::string(dosPath);
  const std::size_t count = path.components.size();
  entry.directory = directoryOf(path, count, dosPath, operation);
  if (count == 0) {
    entry.name = ".";
  } else {
    const std::string& last = path.components.back();
    struct stat info {};
    entry.name = last;
    const std::optional<std::string> found =
        findName(*entry.directory, last, info, Entry{entry}.subject(), operation);
    if (found) entry.name = *found;
  }
  return entries_.emplace(std::string(dosPath), std::move(entry)).first->second;
}

// Root acting on a root-owned board refuses what another user could change.
// Whether it does is known once the current directory is held; until then
// (and where holding it fails) nothing is decided, so no operation goes
// unguarded. A board directory refused is refused again on every call.
bool PosixFileSystem::guards(Operation operation) {
  if (!guards_) {
    if (syscalls_.effectiveUser() != 0) {
      guards_ = false;
    } else {
      guards_ = rootGuardsBoard(0, startDirectory(false, operation)->info);
    }
  }
  if (*guards_) {
    const std::shared_ptr<HeldDirectory> current = startDirectory(false, operation);
    guard(current->info, true, withoutControlBytes(current->shown), operation);
  }
  return *guards_;
}

// A character device that root owns (the null device) holds nothing another
// user could change by writing it: its mode says only who may use it.
void PosixFileSystem::guard(const struct stat& info, bool isDirectory, const std::string& subject,
                            Operation operation) {
  if (!guards_.value_or(false)) return;
  if (S_ISCHR(info.st_mode) && info.st_uid == 0) return;
  if (const std::optional<std::string> refusal = rootBoardRefusal(info, isDirectory)) {
    throw FatalError(RunError::PermissionDenied, operation, {subject, *refusal});
  }
}

// The run's own file is taken only when it is a regular file of the user the
// run acts as, or of the current directory's owner, that no one else may write.
void PosixFileSystem::trustOwn(const struct stat& info, const Entry& entry, Operation operation) {
  const auto refuse = [&](const std::string& why) {
    throw FatalError(RunError::PermissionDenied, operation,
                     {entry.subject(), why + "; it is left as it is"});
  };
  if (S_ISLNK(info.st_mode)) refuse("it is a symbolic link, which is never followed");
  if (!S_ISREG(info.st_mode)) refuse("it is not a regular file");
  const uid_t owner = startDirectory(false, operation)->info.st_uid;
  if (info.st_uid != syscalls_.effectiveUser() && info.st_uid != owner) {
    refuse("it belongs to uid " + std::to_string(info.st_uid) +
           ", neither the user this program acts as nor the board's owner");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuse(std::string((info.st_mode & S_IWOTH) != 0 ? "anyone" : "its group") + " may write it");
  }
}

// What facts, an open, a lock or a probe reached must be the file first seen
// at the name, by whichever DOS path reached the name; the first one seen is
// kept.
void PosixFileSystem::checkReached(const Entry& entry, const struct stat& info,
                                   Operation operation) {
  const FileId id = idOf(info);
  const auto [place, first] = seen_.try_emplace(placeOf(entry), id);
  if (!first && place->second != id) {
    throw FatalError(RunError::PermissionDenied, operation,
                     {entry.subject(),
                      "it is another file than the one found there before in "
                      "this run: it was replaced meanwhile"});
  }
}

std::unique_ptr<File> PosixFileSystem::open(std::string_view dosPath, OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  Entry& entry = lookUp(dosPath, rule.operation);
  const Opened opened = openWithFallback(entry, rule);
  Descriptor fd(syscalls_, opened.fd);
  const struct stat reached = statOfOpen(entry, fd.get(), rule.operation, rule.own);
  if (guardedMode(mode) && !opened.made) guard(reached, false, entry.subject(), rule.operation);
  checkReached(entry, reached, rule.operation);
  HeldFile held;
  if (modeWrites(mode) && takesLocks(reached) && !held_.contains(idOf(reached))) {
    lockDescriptor(entry, fd.get(), opened.accessMode, rule.operation);
    held = HeldFile(held_, idOf(reached));
  }
  // As O_TRUNC would: only a regular file is emptied.
  if (rule.empties && S_ISREG(reached.st_mode) &&
      retryInterrupted([&] { return syscalls_.ftruncate(fd.get(), 0); }) != 0) {
    failWith(errno, rule.operation, entry.subject());
  }
  return std::make_unique<PosixFile>(syscalls_, fd.release(), opened.accessMode, entry.subject(),
                                     opened.writeRefusal, std::move(held));
}

std::unique_ptr<FileLock> PosixFileSystem::lock(std::string_view dosPath) {
  const ModeRule rule = ruleFor(OpenMode::ExistingBytes);
  Entry& entry = lookUp(dosPath, rule.operation);
  const Opened opened = openWithFallback(entry, rule);
  Descriptor fd(syscalls_, opened.fd);
  const struct stat reached = statOfOpen(entry, fd.get(), rule.operation, false);
  guard(reached, false, entry.subject(), rule.operation);
  checkReached(entry, reached, rule.operation);
  const FileId id = idOf(reached);
  if (!takesLocks(reached)) {
    return std::make_unique<PosixFileLock>(syscalls_, fd.release(), HeldFile());
  }
  if (!held_.contains(id)) lockDescriptor(entry, fd.get(), opened.accessMode, rule.operation);
  HeldFile held(held_, id);
  return std::make_unique<PosixFileLock>(syscalls_, fd.release(), std::move(held));
}

// Fills `info` for the entry's name and returns true when it exists; a
// missing name is false, any other failure ends the run.
bool PosixFileSystem::statEntry(const Entry& entry, struct stat& info, int flags,
                                Operation operation) {
  if (retryInterrupted([&] {
        return syscalls_.statAt(entry.directory->fd, entry.name.c_str(), &info, flags);
      }) == 0) {
    return true;
  }
  if (errno == ENOENT) return false;
  failWith(errno, operation, entry.subject());
}

void PosixFileSystem::probe(std::string_view dosPath, OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  Entry& entry = lookUp(dosPath, rule.operation);
  struct stat info {};
  if (!statEntry(entry, info, rule.own ? AT_SYMLINK_NOFOLLOW : 0, rule.operation)) {
    if ((rule.flags & O_CREAT) == 0) failWith(ENOENT, rule.operation, entry.subject());
    if (retryInterrupted(
            [&] { return syscalls_.accessAt(entry.directory->fd, ".", W_OK | X_OK); }) != 0) {
      failWith(errno, rule.operation, entry.subject());
    }
    return;
  }
  if (const std::optional<std::string> refusal = kindRefusal(info)) {
    throw FatalError(RunError::PathFileAccessError, rule.operation, {entry.subject(), *refusal});
  }
  if (rule.own) trustOwn(info, entry, rule.operation);
  if (guardedMode(mode)) guard(info, false, entry.subject(), rule.operation);
  checkReached(entry, info, rule.operation);
  probeAccess(entry, rule);
  if (mode != OpenMode::ReadLines && takesLocks(info) && !held_.contains(idOf(info))) {
    probeLocks(entry, rule);
  }
}

std::optional<FileFacts> PosixFileSystem::facts(std::string_view dosPath) {
  Entry& entry = lookUp(dosPath, Operation::ResolvePath);
  struct stat own {};
  if (!statEntry(entry, own, AT_SYMLINK_NOFOLLOW, Operation::ResolvePath)) return std::nullopt;
  FileFacts facts;
  facts.link = S_ISLNK(own.st_mode);
  struct stat reached = own;
  if (facts.link && !statEntry(entry, reached, 0, Operation::ResolvePath)) {
    facts.kind = FileKind::Other;  // a link that leads nowhere
    facts.identity = identityOf(own);
    return facts;
  }
  facts.kind = kindOf(reached);
  facts.identity = identityOf(reached);
  facts.length = reached.st_size;
  checkReached(entry, reached, Operation::ResolvePath);
  return facts;
}

FileFacts PosixFileSystem::currentDirectory() {
  const std::shared_ptr<HeldDirectory> current = startDirectory(false, Operation::ResolvePath);
  FileFacts facts;
  facts.kind = FileKind::Directory;
  facts.identity = identityOf(current->info);
  facts.length = current->info.st_size;
  return facts;
}

std::string PosixFileSystem::hostPath(std::string_view dosPath) {
  return lookUp(dosPath, Operation::ResolvePath).hostPath();
}

void PosixFileSystem::rename(std::string_view fromDosPath, std::string_view toDosPath) {
  Entry& from = lookUp(fromDosPath, Operation::RenameFile);
  Entry& to = lookUp(toDosPath, Operation::RenameFile);
  if (retryInterrupted([&] {
        return syscalls_.renameAt(from.directory->fd, from.name.c_str(), to.directory->fd,
                                  to.name.c_str());
      }) != 0) {
    failWith(errno, Operation::RenameFile, from.subject());
  }
  forget(from);
  forget(to);
}

void PosixFileSystem::remove(std::string_view dosPath) {
  Entry& entry = lookUp(dosPath, Operation::RemoveFile);
  if (retryInterrupted(
          [&] { return syscalls_.unlinkAt(entry.directory->fd, entry.name.c_str()); }) != 0) {
    failWith(errno, Operation::RemoveFile, entry.subject());
  }
  forget(entry);
}

// The file seen at the entry's name is forgotten, for every DOS path that
// reaches the name.
void PosixFileSystem::forget(const Entry& entry) { seen_.erase(placeOf(entry)); }

// A file system that cannot flush a directory says so with EINVAL; there is
// nothing more to be done there.
void PosixFileSystem::flushDirectoryOf(std::string_view dosPath) {
  Entry& entry = lookUp(dosPath, Operation::FlushDirectory);
  if (retryInterrupted([&] { return syscalls_.fsync(entry.directory->fd); }) != 0 &&
      errno != EINVAL) {
    failWith(errno, Operation::FlushDirectory, withoutControlBytes(entry.directory->shown));
  }
}

// Opens with the mode's flags, never waiting on what it reaches; where
// read-write is refused and the mode allows it, tries write-only and then
// read-only. An own file is made new (never through a link) or opened
// without following one.
PosixFileSystem::Opened PosixFileSystem::openWithFallback(const Entry& entry,
                                                          const ModeRule& rule) {
  const int creation = rule.flags & ~O_ACCMODE;
  const int always = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (rule.own ? O_NOFOLLOW : 0);
  const auto openWith = [&](int flags, mode_t mode) {
    return retryInterrupted([&] {
      return syscalls_.openAt(entry.directory->fd, entry.name.c_str(), flags | always, mode);
    });
  };
  if (rule.own) {
    if ((creation & O_CREAT) != 0) {
      const int made = openWith((rule.flags & O_ACCMODE) | O_CREAT | O_EXCL, 0600);
      if (made >= 0) return {made, rule.flags & O_ACCMODE, "", true};
      if (errno == ENOENT) failMissingDirectory(entry, rule);
      if (errno != EEXIST) failOpen(errno, entry, rule);
    }
    const int fd = openWith(rule.flags & O_ACCMODE, 0);
    if (fd >= 0) return {fd, rule.flags & O_ACCMODE, "", false};
    if (errno == ELOOP) {
      throw FatalError(RunError::PermissionDenied, rule.operation,
                       {entry.subject(),
                        "it is a symbolic link, which is never followed; it is "
                        "left as it is"});
    }
    failOpen(errno, entry, rule);
  }
  const std::vector<int> tries = rule.fallsBack ? std::vector<int>{O_RDWR, O_WRONLY, O_RDONLY}
                                                : std::vector<int>{rule.flags & O_ACCMODE};
  std::string writeRefusal;
  // Only root's guard asks whether the open made the file.
  struct stat before {};
  const bool existed = !guards_.value_or(false) || (creation & O_CREAT) == 0 ||
                       statEntry(entry, before, AT_SYMLINK_NOFOLLOW, rule.operation);
  for (const int access : tries) {
    const int fd = openWith(access | creation, 0666);
    if (fd >= 0) return {fd, access, writeRefusal, !existed};
    if (!rule.fallsBack || !refusesAccess(errno)) break;
    if (access == O_WRONLY) writeRefusal = std::strerror(errno);
  }
  if (errno == ENOENT && (creation & O_CREAT)) failMissingDirectory(entry, rule);
  failOpen(errno, entry, rule);
}

// A file to be created can only be missing its directory.
void PosixFileSystem::failMissingDirectory(const Entry& entry, const ModeRule& rule) {
  throw FatalError(RunError::PathNotFound, rule.operation,
                   {entry.subject(), std::strerror(ENOENT)});
}

// An open that failed. The system refuses to open a socket, and a FIFO for
// writing while no one reads it, with ENXIO (some systems: EOPNOTSUPP): what
// is at the name then says why, as it would have once opened.
void PosixFileSystem::failOpen(int error, const Entry& entry, const ModeRule& rule) {
  if (error == ENXIO || error == EOPNOTSUPP) {
    struct stat info {};
    if (retryInterrupted([&] {
          return syscalls_.statAt(entry.directory->fd, entry.name.c_str(), &info,
                                  rule.own ? AT_SYMLINK_NOFOLLOW : 0);
        }) == 0) {
      if (const std::optional<std::string> refusal = kindRefusal(info)) {
        throw FatalError(RunError::PathFileAccessError, rule.operation,
                         {entry.subject(), *refusal});
      }
    }
  }
  failWith(error, rule.operation, entry.subject());
}

// What a new descriptor reached: a FIFO, a socket, a directory or a block
// device is "Path/File access error" in every mode. An own file is then
// asked whether it is the run's at all (see trustOwn).
struct stat PosixFileSystem::statOfOpen(const Entry& entry, int fd, Operation operation, bool own) {
  struct stat info {};
  if (retryInterrupted([&] { return syscalls_.fstat(fd, &info); }) != 0) {
    failWith(errno, operation, entry.subject());
  }
  if (const std::optional<std::string> refusal = kindRefusal(info)) {
    throw FatalError(RunError::PathFileAccessError, operation, {entry.subject(), *refusal});
  }
  if (own) trustOwn(info, entry, operation);
  return info;
}

// An open-file-description record lock over the whole file (a write lock,
// or a read lock where the descriptor may only read), then flock: either
// one held elsewhere refuses the file. Neither waits.
void PosixFileSystem::lockDescriptor(const Entry& entry, int fd, int accessMode,
                                     Operation operation) {
  const auto inUse = [&] {
    throw FatalError(RunError::PermissionDenied, operation, {entry.subject(), kInUse});
  };
  struct flock record {};
  record.l_type = accessMode == O_RDONLY ? F_RDLCK : F_WRLCK;
  record.l_whence = SEEK_SET;
  if (retryInterrupted([&] { return syscalls_.fcntlLock(fd, F_OFD_SETLK, &record); }) != 0) {
    if (errno == EAGAIN || errno == EACCES) inUse();
    failWith(errno, operation, entry.subject());
  }
  if (retryInterrupted([&] { return syscalls_.flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) inUse();
    failWith(errno, operation, entry.subject());
  }
}

// Whether the open would get the access the mode needs, asked of the system
// without opening: the errors are the ones the open would meet.
void PosixFileSystem::probeAccess(const Entry& entry, const ModeRule& rule) {
  const auto refused = [&](int accessMode) {
    const int bits = accessBits(accessMode);
    return retryInterrupted([&] {
             return syscalls_.accessAt(entry.directory->fd, entry.name.c_str(), bits);
           }) != 0;
  };
  const auto fail = [&] { failWith(errno, rule.operation, entry.subject()); };
  if (!rule.fallsBack) {
    if (refused(rule.flags & O_ACCMODE)) fail();
    return;
  }
  if (!refused(O_RDWR)) return;
  if (!refusesAccess(errno)) fail();
  if (!refused(O_WRONLY)) return;
  if (!refusesAccess(errno)) fail();
  const std::string why = readOnlyReason(std::strerror(errno));
  if (refused(O_RDONLY)) fail();
  throw FatalError(RunError::PathFileAccessError, Operation::WriteBytes, {entry.subject(), why});
}

// Looks for another process's lock through a descriptor that only reads:
// asks for a conflicting record lock, and tries flock and lets it go again.
// A file this process may not read is passed over.
void PosixFileSystem::probeLocks(const Entry& entry, const ModeRule& rule) {
  const Operation operation = rule.operation;
  const int opened = retryInterrupted([&] {
    return syscalls_.openAt(
        entry.directory->fd, entry.name.c_str(),
        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (rule.own ? O_NOFOLLOW : 0), 0);
  });
  if (opened < 0) {
    if (refusesAccess(errno)) return;
    failWith(errno, operation, entry.subject());
  }
  Descriptor fd(syscalls_, opened);
  const auto inUse = [&] {
    throw FatalError(RunError::PermissionDenied, operation, {entry.subject(), kInUse});
  };
  struct flock record {};
  record.l_type = F_WRLCK;
  record.l_whence = SEEK_SET;
  if (retryInterrupted([&] { return syscalls_.fcntlLock(fd.get(), F_OFD_GETLK, &record); }) != 0) {
    failWith(errno, operation, entry.subject());
  }
  if (record.l_type != F_UNLCK) inUse();
  if (retryInterrupted([&] { return syscalls_.flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) inUse();
    failWith(errno, operation, entry.subject());
  }
}

}  // namespace

std::unique_ptr<FileSystem> newPosixFileSystem(Syscalls& syscalls) {
  return std::make_unique<PosixFileSystem>(syscalls);
}

std::unique_ptr<FileSystem> newSystemFileSystem() { return newPosixFileSystem(realSyscalls()); }

}  // namespace tierling

// The board's files on Windows. The board's DOS paths are native here: drive
// letters, UNC names and the system's own case-insensitive lookup. Each DOS
// path is resolved to a whole path once, and its directory held open so that
// it is not renamed or removed while the file system lives.

#include "platform/windows/windows_file_system.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "platform/system.h"
#include "platform/windows/windows_error.h"
#include "platform/windows/windows_path.h"
#include "text/code_page_437.h"

namespace tierling {
namespace {

// ReadFile and WriteFile take a 32-bit count; larger runs go in pieces.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

// Every board file is opened so that other programs may go on reading,
// writing or renaming it: a board's idle nodes keep USERS.DAT open.
constexpr DWORD kFullSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

// The reasons given for a file that another program holds: a lock on it,
// or an open that lets no one else write it.
constexpr char kLockedReason[] = "in use: another program holds a lock on it";
constexpr char kSharingReason[] = "in use: another program has it open and lets no one write it";
// The reason given for a write to a file that could be opened only for reading.
constexpr char kReadOnlyOpen[] = "open for reading only: ";

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return position;
}

// The failure for Windows error `error` about `subject`: the run's error and
// the system's words, or the board's words for a file in use.
[[noreturn]] void failWith(DWORD error, Operation operation, const std::string& subject) {
  std::string reason = error == ERROR_LOCK_VIOLATION      ? kLockedReason
                       : error == ERROR_SHARING_VIOLATION ? kSharingReason
                                                          : windowsReason(error);
  throw FatalError(runErrorForWindowsError(error), operation, {subject, std::move(reason)});
}

// The reasons given for what an open reached other than a file on a disk or
// a device, for a link among the run's own files, and for a file that is no
// longer the one first seen at its name.
constexpr char kDirectoryReason[] = "a directory, not a file";
constexpr char kPipeReason[] = "a pipe, not a file";
constexpr char kNeitherReason[] = "neither a file on a disk nor a device";
constexpr char kDeviceReason[] = "a device, not a file";
constexpr char kLinkReason[] = "it is a reparse point (a link)";
constexpr char kReplacedReason[] = "the file was replaced since it was looked up";
constexpr char kRemovedReason[] = "the file was removed since it was looked up";

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | std::uint64_t{info.nFileIndexLow}};
}

struct IdentityOrder {
  bool operator()(const FileIdentity& a, const FileIdentity& b) const {
    return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
  }
};

std::optional<FileIdentity> idOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return identityOf(info);
}

// Only a file on a disk takes locks; a device (NUL, a serial port, and under
// wine a host device such as /dev/full) is used as it is.
bool lockable(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

// The whole file, and every byte it may ever have.
bool lockWhole(HANDLE handle, bool exclusive) {
  OVERLAPPED whole{};
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

void unlockWhole(HANDLE handle) {
  OVERLAPPED whole{};
  UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
}

// One open handle, closed quietly when it goes unless released.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&&) = delete;

  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closes the handle held and holds `handle` in its place.
  void reset(HANDLE handle) {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

HANDLE duplicateOf(HANDLE handle) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return INVALID_HANDLE_VALUE;
  }
  return copy;
}

// The files this file system holds locked, through lock() or an open that
// writes. Windows' locks bind every other open of a file, this program's own
// too, so each held file keeps the one open its lock was taken through (a
// handle of its own here), its later opens and locks here go through that
// open (a copy of the handle) and take no lock again, and the lock goes only
// when the last of them does.
class HeldFiles {
 public:
  HeldFiles() = default;
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;

  // The handle the held file's lock was taken through, and its access.
  struct Held {
    HANDLE handle;
    DWORD access;
    int users;
  };

  const Held* find(FileIdentity id) const {
    const auto found = held_.find(id);
    return found == held_.end() ? nullptr : &found->second;
  }
  // Locks the whole file through `handle` and holds it for one user. False,
  // with GetLastError telling why, where the system refuses.
  bool lockAndHold(FileIdentity id, HANDLE handle, DWORD access, bool exclusive) {
    const HANDLE kept = duplicateOf(handle);
    if (kept == INVALID_HANDLE_VALUE) return false;
    if (!lockWhole(kept, exclusive)) {
      const DWORD error = GetLastError();
      CloseHandle(kept);
      SetLastError(error);
      return false;
    }
    held_[id] = Held{kept, access, 1};
    return true;
  }
  void join(FileIdentity id) { ++held_.at(id).users; }
  void leave(FileIdentity id) {
    const auto found = held_.find(id);
    if (found == held_.end() || --found->second.users > 0) return;
    unlockWhole(found->second.handle);
    CloseHandle(found->second.handle);
    held_.erase(found);
  }

 private:
  std::map<FileIdentity, Held, IdentityOrder> held_;
};

// One user's place among the held files, for as long as it lives or until let go.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(HeldFiles& files, FileIdentity id) : files_(&files), id_(id) {}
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
    if (files_ != nullptr) std::exchange(files_, nullptr)->leave(id_);
  }

 private:
  HeldFiles* files_ = nullptr;
  FileIdentity id_{};
};

// One open file. Reads and writes go straight to the system at the offsets
// given; an access the open did not get is refused before any call. A file
// opened for writing is among the held files until it is closed.
class WindowsFile final : public File {
 public:
  WindowsFile(HANDLE handle, DWORD access, HeldFile held, std::string subject,
              std::string writeRefusal)
      : File(std::move(subject)),
        handle_(handle),
        canRead_((access & GENERIC_READ) != 0),
        canWrite_((access & GENERIC_WRITE) != 0),
        held_(std::move(held)),
        writeRefusal_(std::move(writeRefusal)) {}
  ~WindowsFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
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
    require(canWrite_, operation, kReadOnlyOpen + writeRefusal_);
  }

  HANDLE handle_;  // INVALID_HANDLE_VALUE once closed
  const bool canRead_;
  const bool canWrite_;
  HeldFile held_;                   // declared after the handle: let go after it is closed
  const std::string writeRefusal_;  // why the system refused write access, if it did
};

std::int64_t WindowsFile::length() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_, &size)) failWith(GetLastError(), Operation::FileLength, subject());
  return size.QuadPart;
}

std::size_t WindowsFile::readAt(std::int64_t offset, char* buffer, std::size_t size) {
  require(canRead_, Operation::ReadBytes, "open for writing only");
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED position = at(offset + static_cast<std::int64_t>(done));
    const auto piece = static_cast<DWORD>(std::min(size - done, kLargestTransfer));
    DWORD got = 0;
    if (!ReadFile(handle_, buffer + done, piece, &got, &position)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      failWith(error, Operation::ReadBytes, subject());
    }
    if (got == 0) break;  // end of file
    done += got;
  }
  return done;
}

void WindowsFile::writeAt(std::int64_t offset, std::string_view bytes) {
  requireWrite(Operation::WriteBytes);
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED position = at(offset + static_cast<std::int64_t>(done));
    const auto piece = static_cast<DWORD>(std::min(bytes.size() - done, kLargestTransfer));
    DWORD put = 0;
    if (!WriteFile(handle_, bytes.data() + done, piece, &put, &position)) {
      failWith(GetLastError(), Operation::WriteBytes, subject());
    }
    done += put;
    if (put < piece) {
      throw FatalError(RunError::DiskFull, Operation::WriteBytes,
                       {subject(), "the system took " + std::to_string(done) + " of " +
                                       std::to_string(bytes.size()) + " bytes"});
    }
  }
}

void WindowsFile::cutBack(std::int64_t length) {
  requireWrite(Operation::CutBack);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) {
    failWith(GetLastError(), Operation::CutBack, subject());
  }
}

void WindowsFile::flush() {
  if (!FlushFileBuffers(handle_)) failWith(GetLastError(), Operation::FlushFile, subject());
}

// The handle is released even when closing it fails, so it is never closed twice.
void WindowsFile::close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
  const bool closed = CloseHandle(handle) != 0;
  const DWORD error = GetLastError();
  held_.letGo();
  if (!closed) failWith(error, Operation::CloseFile, subject());
}

// How each open mode reaches the system.
struct ModeRule {
  Operation operation;
  DWORD access;
  DWORD disposition;
  bool empties;    // cut to nothing once open and locked
  bool fallsBack;  // read-write refused: try write-only, then read-only
  bool own;        // the run's own file: a reparse point or a device is refused
};

ModeRule ruleFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadLines:
      return {Operation::OpenLines, GENERIC_READ, OPEN_EXISTING, false, false, false};
    case OpenMode::Append:
      return {Operation::OpenAppend, kReadWrite, OPEN_ALWAYS, false, false, false};
    case OpenMode::WriteText:
      return {Operation::OpenWriteText, GENERIC_WRITE, OPEN_ALWAYS, true, false, false};
    case OpenMode::Bytes:
      return {Operation::OpenBytes, kReadWrite, OPEN_ALWAYS, false, true, false};
    case OpenMode::ExistingBytes:
      return {Operation::OpenExistingBytes, kReadWrite, OPEN_EXISTING, false, true, false};
    case OpenMode::ExistingBytesReadOnly:
      return {Operation::OpenExistingBytes, GENERIC_READ, OPEN_EXISTING, false, false, false};
    case OpenMode::OwnRead:
      return {Operation::OpenExistingBytes, GENERIC_READ, OPEN_EXISTING, false, false, true};
    case OpenMode::OwnWrite:
      return {Operation::OpenWriteText, kReadWrite, OPEN_ALWAYS, true, false, true};
    case OpenMode::OwnBytes:
      return {Operation::OpenExistingBytes, kReadWrite, OPEN_EXISTING, false, false, true};
  }
  return {Operation::OpenBytes, kReadWrite, OPEN_ALWAYS, false, true, false};
}

// The errors with which the system refuses an access but might grant a
// narrower one.
bool refusesAccess(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

bool isDirectory(const std::wstring& path) {
  const DWORD found = GetFileAttributesW(path.c_str());
  return found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The directory part of a whole path, with its closing separator.
std::wstring directoryOf(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? L"." : path.substr(0, cut + 1);
}

// Two whole paths the system takes for one, its case-insensitive way.
bool samePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// One of the board's DOS paths as it was looked up the first time: the
// whole path Windows is given for it from then on, and the file first seen
// there.
struct Place {
  std::string dosPath;
  std::wstring path;
  bool directoryHeld = false;
  std::optional<FileIdentity> seen;
};

// A place and the operation at hand, and how a failure names the file:
// "the DOS path (the host path)".
class Lookup {
 public:
  Lookup(Place& place, Operation operation) : place_(place), operation_(operation) {}

  Place& place() const { return place_; }
  const std::wstring& path() const { return place_.path; }
  Operation operation() const { return operation_; }
  std::string subject() const {
    return withoutControlBytes(place_.dosPath) + " (" +
           withoutControlBytes(hostPathForMessages(place_.path)) + ")";
  }
  // A directory where a file is expected is refused as one, whatever the
  // system's words for it.
  [[noreturn]] void fail(DWORD error) const {
    if (error == ERROR_ACCESS_DENIED && isDirectory(place_.path)) {
      refuse(RunError::PathFileAccessError, kDirectoryReason);
    }
    failWith(error, operation_, subject());
  }
  [[noreturn]] void refuse(RunError error, std::string reason) const {
    throw FatalError(error, operation_, {subject(), std::move(reason)});
  }
  // The file the name reaches now is `identity`: the one first seen there, or
  // the first one.
  void see(FileIdentity identity) const {
    if (place_.seen && *place_.seen != identity) {
      refuse(RunError::PermissionDenied, kReplacedReason);
    }
    place_.seen = identity;
  }

 private:
  Place& place_;
  const Operation operation_;
};

// A lock(): a place among the held files; a device, which takes no lock,
// only kept open.
class WindowsFileLock final : public FileLock {
 public:
  explicit WindowsFileLock(HeldFile held) : held_(std::move(held)) {}
  explicit WindowsFileLock(HANDLE device) : device_(device) {}

 private:
  HeldFile held_;
  Handle device_;
};

class WindowsFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode) override;
  std::unique_ptr<FileLock> lock(std::string_view dosPath) override;
  void probe(std::string_view dosPath, OpenMode mode) override;
  std::optional<FileFacts> facts(std::string_view dosPath) override;
  FileFacts currentDirectory() override;
  std::string hostPath(std::string_view dosPath) override;
  void rename(std::string_view fromDosPath, std::string_view toDosPath) override;
  void remove(std::string_view dosPath) override;
  // Windows has no directory flush: its file systems keep their directories
  // themselves, so there is nothing to do but look the name up.
  void flushDirectoryOf(std::string_view dosPath) override {
    lookUp(dosPath, Operation::FlushDirectory);
  }

 private:
  struct Opened {
    HANDLE handle;
    DWORD access;
    std::string writeRefusal;  // the system's words for the refused write access, if any
  };

  Lookup lookUp(std::string_view dosPath, Operation operation);
  void holdDirectoryOf(Place& place);
  void forget(const Place& place);
  static std::optional<Opened> tryOpen(const Lookup& lookup, const ModeRule& rule,
                                       DWORD disposition, DWORD& error);
  static Opened openAsTheRuleSays(const Lookup& lookup, const ModeRule& rule);
  static void checkReached(const Lookup& lookup, const ModeRule& rule, HANDLE handle);
  HeldFile hold(const Lookup& lookup, Handle& handle, DWORD& access, bool exclusive);
  void probeOpened(const Lookup& lookup, const ModeRule& rule, const Opened& opened);

  HeldFiles held_;
  std::map<std::string, Place> places_;  // by the DOS path as given
  // The directories of the places, held so that none of them is renamed or
  // removed while the file system lives, by their whole paths.
  std::vector<std::pair<std::wstring, Handle>> directories_;
};

// The first lookup of a DOS path checks its names and resolves it to a
// whole path, once; its directory is held from the first lookup that finds it.
Lookup WindowsFileSystem::lookUp(std::string_view dosPath, Operation operation) {
  const std::string key(dosPath);
  auto found = places_.find(key);
  if (found == places_.end()) {
    Place place;
    place.dosPath = key;
    const std::wstring native = nativePathOf(dosPath, operation);
    place.path = fullPathOf(native.empty() ? L"." : native);
    if (place.path.empty()) place.path = native;
    found = places_.emplace(key, std::move(place)).first;
  }
  holdDirectoryOf(found->second);
  return Lookup(found->second, operation);
}

// Held for listing, letting others read and write it but not rename or
// remove it. A directory that is missing, or that another program holds in a
// way that does not allow this, is not held (the operation meets what it meets).
void WindowsFileSystem::holdDirectoryOf(Place& place) {
  if (place.directoryHeld) return;
  const std::wstring directory = directoryOf(place.path);
  for (const auto& [path, handle] : directories_) {
    if (samePath(path, directory)) {
      place.directoryHeld = true;
      return;
    }
  }
  const HANDLE handle = CreateFileW(directory.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  directories_.emplace_back(directory, handle);
  place.directoryHeld = true;
}

// What was seen at the place, and at every other spelling of its path.
void WindowsFileSystem::forget(const Place& place) {
  for (auto& [dosPath, other] : places_) {
    if (samePath(other.path, place.path)) other.seen.reset();
  }
}

std::unique_ptr<File> WindowsFileSystem::open(std::string_view dosPath, OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  const Lookup lookup = lookUp(dosPath, rule.operation);
  const Opened opened = openAsTheRuleSays(lookup, rule);
  Handle handle(opened.handle);
  checkReached(lookup, rule, handle.get());
  DWORD access = opened.access;
  HeldFile held;
  if (modeWrites(mode)) {
    held = hold(lookup, handle, access, (access & GENERIC_WRITE) != 0);
    if (rule.empties && lockable(handle.get())) {  // a device is a stream: nothing to empty
      FILE_END_OF_FILE_INFO end{};
      if (!SetFileInformationByHandle(handle.get(), FileEndOfFileInfo, &end, sizeof end)) {
        lookup.fail(GetLastError());
      }
    }
  }
  return std::make_unique<WindowsFile>(handle.release(), access, std::move(held), lookup.subject(),
                                       opened.writeRefusal);
}

std::unique_ptr<FileLock> WindowsFileSystem::lock(std::string_view dosPath) {
  const ModeRule rule = ruleFor(OpenMode::ExistingBytes);
  const Lookup lookup = lookUp(dosPath, rule.operation);
  const Opened opened = openAsTheRuleSays(lookup, rule);
  Handle handle(opened.handle);
  checkReached(lookup, rule, handle.get());
  if (!lockable(handle.get())) return std::make_unique<WindowsFileLock>(handle.release());
  DWORD access = opened.access;
  return std::make_unique<WindowsFileLock>(hold(lookup, handle, access, true));
}

// Holds the file `handle` reached, a file on a disk: locks it, or, where it
// is held already, swaps `handle` for a copy of the held one (and `access`
// for its access), since this program's own lock would refuse `handle`.
HeldFile WindowsFileSystem::hold(const Lookup& lookup, Handle& handle, DWORD& access,
                                 bool exclusive) {
  if (!lockable(handle.get())) return {};
  const std::optional<FileIdentity> id = idOf(handle.get());
  if (!id) lookup.fail(GetLastError());
  if (const HeldFiles::Held* held = held_.find(*id)) {
    const HANDLE copy = duplicateOf(held->handle);
    if (copy == INVALID_HANDLE_VALUE) lookup.fail(GetLastError());
    handle.reset(copy);
    access = held->access;
    held_.join(*id);
  } else if (!held_.lockAndHold(*id, handle.get(), access, exclusive)) {
    lookup.fail(GetLastError());
  }
  return HeldFile(held_, *id);
}

void WindowsFileSystem::probe(std::string_view dosPath, OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  const Lookup lookup = lookUp(dosPath, rule.operation);
  DWORD error = ERROR_SUCCESS;
  if (const std::optional<Opened> opened = tryOpen(lookup, rule, OPEN_EXISTING, error)) {
    probeOpened(lookup, rule, *opened);
    return;
  }
  if (error != ERROR_FILE_NOT_FOUND || rule.disposition == OPEN_EXISTING) lookup.fail(error);
  if (lookup.place().seen) lookup.refuse(RunError::PermissionDenied, kRemovedReason);
  // A file to be made: its directory must be there, on a disk that takes writes.
  const std::wstring directory = directoryOf(lookup.path());
  const DWORD found = GetFileAttributesW(directory.c_str());
  if (found == INVALID_FILE_ATTRIBUTES) lookup.fail(GetLastError());
  if ((found & FILE_ATTRIBUTE_DIRECTORY) == 0) lookup.fail(ERROR_PATH_NOT_FOUND);
  // Asked through the directory itself: asking the volume by its root name
  // makes wine read the device, and say so on standard error.
  const Handle opened(CreateFileW(directory.c_str(), 0, kFullSharing, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  DWORD flags = 0;
  if (opened.get() != INVALID_HANDLE_VALUE &&
      GetVolumeInformationByHandleW(opened.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                    0) &&
      (flags & FILE_READ_ONLY_VOLUME) != 0) {
    lookup.fail(ERROR_WRITE_PROTECT);
  }
}

// The name itself is opened first, not followed where it is a reparse point,
// and then, for a link, what it reaches.
std::optional<FileFacts> WindowsFileSystem::facts(std::string_view dosPath) {
  const Lookup lookup = lookUp(dosPath, Operation::ResolvePath);
  const auto openName = [&](DWORD flags) {
    return CreateFileW(lookup.path().c_str(), FILE_READ_ATTRIBUTES, kFullSharing, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  };
  const Handle name(openName(FILE_FLAG_OPEN_REPARSE_POINT));
  if (name.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    lookup.fail(error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool told = GetFileInformationByHandle(name.get(), &info) != 0;
  FileFacts facts;
  facts.link = told && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  HANDLE reached = name.get();
  Handle target;
  if (facts.link) {
    target.reset(openName(0));
    if (target.get() == INVALID_HANDLE_VALUE) {  // a link that leads nowhere
      facts.kind = FileKind::Other;
      facts.identity = identityOf(info);
      return facts;
    }
    reached = target.get();
  }
  const DWORD type = GetFileType(reached);
  if (type == FILE_TYPE_CHAR) {
    facts.kind = FileKind::Device;
    return facts;
  }
  if (type != FILE_TYPE_DISK) {
    facts.kind = FileKind::Other;
    return facts;
  }
  if (!GetFileInformationByHandle(reached, &info)) lookup.fail(GetLastError());
  facts.identity = identityOf(info);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    facts.kind = FileKind::Directory;
    return facts;
  }
  facts.kind = FileKind::Regular;
  facts.length = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) |
                                           std::uint64_t{info.nFileSizeLow});
  if (!lookup.place().seen) lookup.place().seen = facts.identity;
  return facts;
}

FileFacts WindowsFileSystem::currentDirectory() {
  const Handle directory(CreateFileW(L".", FILE_READ_ATTRIBUTES, kFullSharing, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (directory.get() == INVALID_HANDLE_VALUE ||
      !GetFileInformationByHandle(directory.get(), &info)) {
    failWith(GetLastError(), Operation::ResolvePath,
             withoutControlBytes(hostPathForMessages(L".")));
  }
  return {FileKind::Directory, false, identityOf(info), 0};
}

// The whole path from the drive, the names as the disk has them; a missing
// directory on the way is "Path not found". The current directory itself is ".".
std::string WindowsFileSystem::hostPath(std::string_view dosPath) {
  const Lookup lookup = lookUp(dosPath, Operation::ResolvePath);
  std::wstring here = fullPathOf(L".");
  if (!here.empty() && here.back() != L'\\') here += L'\\';
  std::wstring whole = lookup.path();
  if (!whole.empty() && whole.back() != L'\\') whole += L'\\';
  if (samePath(whole, here)) return ".";
  const std::wstring directory = directoryOf(lookup.path());
  if (!isDirectory(directory)) lookup.fail(ERROR_PATH_NOT_FOUND);
  return hostPathForMessages(lookup.path());
}

// In one step, over a file of the new name; a link is renamed itself.
void WindowsFileSystem::rename(std::string_view fromDosPath, std::string_view toDosPath) {
  const Lookup from = lookUp(fromDosPath, Operation::RenameFile);
  const Lookup to = lookUp(toDosPath, Operation::RenameFile);
  if (!MoveFileExW(from.path().c_str(), to.path().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    from.fail(GetLastError());
  }
  forget(from.place());
  forget(to.place());
}

// A link is removed itself.
void WindowsFileSystem::remove(std::string_view dosPath) {
  const Lookup lookup = lookUp(dosPath, Operation::RemoveFile);
  if (!DeleteFileW(lookup.path().c_str())) lookup.fail(GetLastError());
  forget(lookup.place());
}

// Opens the file as the rule says; where read-write is refused and the rule
// allows it, tries write-only and then read-only. The run's own files are
// opened themselves where they are reparse points. Nothing, with `error`
// set, where the system refuses.
std::optional<WindowsFileSystem::Opened> WindowsFileSystem::tryOpen(const Lookup& lookup,
                                                                    const ModeRule& rule,
                                                                    DWORD disposition,
                                                                    DWORD& error) {
  const std::vector<DWORD> tries = rule.fallsBack
                                       ? std::vector<DWORD>{kReadWrite, GENERIC_WRITE, GENERIC_READ}
                                       : std::vector<DWORD>{rule.access};
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (rule.own ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  std::string writeRefusal;
  for (const DWORD access : tries) {
    const HANDLE handle = CreateFileW(lookup.path().c_str(), access, kFullSharing, nullptr,
                                      disposition, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return Opened{handle, access, writeRefusal};
    error = GetLastError();
    if (!rule.fallsBack || !refusesAccess(error)) break;
    if (access == GENERIC_WRITE) writeRefusal = windowsReason(error);
  }
  return std::nullopt;
}

// Where a file was seen at the place, a mode that makes a missing file takes
// only the one there: one made in its place is not what was looked up.
WindowsFileSystem::Opened WindowsFileSystem::openAsTheRuleSays(const Lookup& lookup,
                                                               const ModeRule& rule) {
  const bool mustExist = lookup.place().seen && rule.disposition == OPEN_ALWAYS;
  DWORD error = ERROR_SUCCESS;
  std::optional<Opened> opened =
      tryOpen(lookup, rule, mustExist ? OPEN_EXISTING : rule.disposition, error);
  if (opened) return *opened;
  if (mustExist && error == ERROR_FILE_NOT_FOUND) {
    lookup.refuse(RunError::PermissionDenied, kRemovedReason);
  }
  lookup.fail(error);
}

// What the open reached, looked at before anything is read or written: a
// file on a disk, or a device as a stream (not among the run's own files);
// for the run's own files no reparse point; and the file first seen there.
void WindowsFileSystem::checkReached(const Lookup& lookup, const ModeRule& rule, HANDLE handle) {
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR) {
    if (rule.own) lookup.refuse(RunError::PermissionDenied, kDeviceReason);
    return;
  }
  if (type != FILE_TYPE_DISK) {
    lookup.refuse(RunError::PathFileAccessError,
                  type == FILE_TYPE_PIPE ? kPipeReason : kNeitherReason);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) lookup.fail(GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    lookup.refuse(RunError::PathFileAccessError, kDirectoryReason);
  }
  if (rule.own && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    lookup.refuse(RunError::PermissionDenied, kLinkReason);
  }
  lookup.see(identityOf(info));
}

// Whether an open that `opened` stands for gets the access the mode needs,
// and that no other program holds a lock on the file: asked without
// creating, emptying or writing anything, by taking a lock and giving it back.
void WindowsFileSystem::probeOpened(const Lookup& lookup, const ModeRule& rule,
                                    const Opened& opened) {
  const Handle handle(opened.handle);
  checkReached(lookup, rule, handle.get());
  if (rule.access != GENERIC_READ && (opened.access & GENERIC_WRITE) == 0) {
    throw FatalError(RunError::PathFileAccessError, Operation::WriteBytes,
                     {lookup.subject(), kReadOnlyOpen + opened.writeRefusal});
  }
  if (lookup.operation() == Operation::OpenLines || !lockable(handle.get())) return;
  const std::optional<FileIdentity> id = idOf(handle.get());
  if (id && held_.find(*id) != nullptr) return;
  if (!lockWhole(handle.get(), true)) lookup.fail(GetLastError());
  unlockWhole(handle.get());
}

}  // namespace

std::unique_ptr<FileSystem> newWindowsFileSystem() { return std::make_unique<WindowsFileSystem>(); }

std::unique_ptr<FileSystem> newSystemFileSystem() { return newWindowsFileSystem(); }

}  // namespace tierling

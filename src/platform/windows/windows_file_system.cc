// The board's files on Windows. The board's DOS paths are native here: drive
// letters, UNC names and the system's own case-insensitive lookup.

#include "platform/windows/windows_file_system.h"

#include <windows.h>

#include <algorithm>
#include <compare>
#include <map>
#include <optional>
#include <string>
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

// A file as the system knows it, whatever name reached it.
struct FileId {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  auto operator<=>(const FileId&) const = default;
};

std::optional<FileId> idOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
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

  const Held* find(FileId id) const {
    const auto found = held_.find(id);
    return found == held_.end() ? nullptr : &found->second;
  }
  // Locks the whole file through `handle` and holds it for one user. False,
  // with GetLastError telling why, where the system refuses.
  bool lockAndHold(FileId id, HANDLE handle, DWORD access, bool exclusive) {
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
  void join(FileId id) { ++held_.at(id).users; }
  void leave(FileId id) {
    const auto found = held_.find(id);
    if (found == held_.end() || --found->second.users > 0) return;
    unlockWhole(found->second.handle);
    CloseHandle(found->second.handle);
    held_.erase(found);
  }

 private:
  std::map<FileId, Held> held_;
};

// One user's place among the held files, for as long as it lives or until let go.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(HeldFiles& files, FileId id) : files_(&files), id_(id) {}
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
  FileId id_{};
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
};

ModeRule ruleFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadLines:
      return {Operation::OpenLines, GENERIC_READ, OPEN_EXISTING, false, false};
    case OpenMode::Append: return {Operation::OpenAppend, kReadWrite, OPEN_ALWAYS, false, false};
    case OpenMode::WriteText:
      return {Operation::OpenWriteText, GENERIC_WRITE, OPEN_ALWAYS, true, false};
    case OpenMode::Bytes: return {Operation::OpenBytes, kReadWrite, OPEN_ALWAYS, false, true};
    case OpenMode::ExistingBytes:
      return {Operation::OpenExistingBytes, kReadWrite, OPEN_EXISTING, false, true};
    case OpenMode::ExistingBytesReadOnly:
      return {Operation::OpenExistingBytes, GENERIC_READ, OPEN_EXISTING, false, false};
  }
  return {Operation::OpenBytes, kReadWrite, OPEN_ALWAYS, false, true};
}

// The errors with which the system refuses an access but might grant a
// narrower one.
bool refusesAccess(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

// One of the board's DOS paths, as Windows is given it, and how a failure
// names it: "the DOS path (the host path)".
class Lookup {
 public:
  Lookup(std::string_view dosPath, Operation operation)
      : dosPath_(dosPath), operation_(operation), path_(nativePathOf(dosPath, operation)) {}
  // A host path as hostPath() gives it (UTF-8), taken as it is; a failure
  // names it alone.
  struct FromHost {};
  Lookup(FromHost, std::string_view hostPath, Operation operation)
      : dosPath_(hostPath), operation_(operation), path_(wideOf(hostPath)), fromHost_(true) {}

  const std::wstring& path() const { return path_; }
  Operation operation() const { return operation_; }
  std::string subject() const {
    if (fromHost_) return withoutControlBytes(dosPath_);
    return withoutControlBytes(dosPath_) + " (" + withoutControlBytes(hostPathForMessages(path_)) +
           ")";
  }
  [[noreturn]] void fail(DWORD error) const { failWith(error, operation_, subject()); }

  // UTF-8 as the system's UTF-16.
  static std::wstring wideOf(std::string_view text) {
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
  }

 private:
  const std::string dosPath_;
  const Operation operation_;
  const std::wstring path_;
  const bool fromHost_ = false;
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
  std::string hostPath(std::string_view dosPath) override;
  std::unique_ptr<File> openHost(std::string_view hostPath, OpenMode mode) override;
  std::unique_ptr<FileLock> lockHost(std::string_view hostPath) override;
  bool hostEntryExists(std::string_view hostPath) override;
  void rename(std::string_view fromHostPath, std::string_view toHostPath) override;
  void remove(std::string_view hostPath) override;
  // Windows has no directory flush: its file systems keep their directories
  // themselves, so there is nothing to do.
  void flushDirectoryOf(std::string_view) override {}

 private:
  std::unique_ptr<File> openFound(const Lookup& lookup, OpenMode mode);
  std::unique_ptr<FileLock> lockFound(const Lookup& lookup);
  struct Opened {
    HANDLE handle;
    DWORD access;
    std::string writeRefusal;  // the system's words for the refused write access, if any
  };

  static std::optional<Opened> tryOpen(const Lookup& lookup, const ModeRule& rule,
                                       DWORD disposition, DWORD& error);
  static Opened openWithFallback(const Lookup& lookup, const ModeRule& rule, DWORD disposition);
  HeldFile hold(const Lookup& lookup, Handle& handle, DWORD& access, bool exclusive);
  void probeOpened(const Lookup& lookup, const ModeRule& rule, const Opened& opened);

  HeldFiles held_;
};

std::unique_ptr<File> WindowsFileSystem::open(std::string_view dosPath, OpenMode mode) {
  return openFound(Lookup(dosPath, ruleFor(mode).operation), mode);
}

std::unique_ptr<File> WindowsFileSystem::openHost(std::string_view hostPath, OpenMode mode) {
  return openFound(Lookup(Lookup::FromHost{}, hostPath, ruleFor(mode).operation), mode);
}

std::unique_ptr<File> WindowsFileSystem::openFound(const Lookup& lookup, OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  const Opened opened = openWithFallback(lookup, rule, rule.disposition);
  Handle handle(opened.handle);
  DWORD access = opened.access;
  HeldFile held;
  if (modeWrites(mode)) {
    held = hold(lookup, handle, access, (access & GENERIC_WRITE) != 0);
    if (rule.empties) {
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
  return lockFound(Lookup(dosPath, ruleFor(OpenMode::ExistingBytes).operation));
}

std::unique_ptr<FileLock> WindowsFileSystem::lockHost(std::string_view hostPath) {
  return lockFound(
      Lookup(Lookup::FromHost{}, hostPath, ruleFor(OpenMode::ExistingBytes).operation));
}

std::unique_ptr<FileLock> WindowsFileSystem::lockFound(const Lookup& lookup) {
  const ModeRule rule = ruleFor(OpenMode::ExistingBytes);
  const Opened opened = openWithFallback(lookup, rule, rule.disposition);
  Handle handle(opened.handle);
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
  const std::optional<FileId> id = idOf(handle.get());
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
  const Lookup lookup(dosPath, rule.operation);
  DWORD error = ERROR_SUCCESS;
  if (const std::optional<Opened> opened = tryOpen(lookup, rule, OPEN_EXISTING, error)) {
    probeOpened(lookup, rule, *opened);
    return;
  }
  if (error != ERROR_FILE_NOT_FOUND || rule.disposition == OPEN_EXISTING) lookup.fail(error);
  // A file to be made: its directory must be there, on a disk that takes writes.
  std::wstring directory = lookup.path();
  const std::size_t cut = directory.find_last_of(L"\\/");
  directory = cut == std::wstring::npos ? L"." : directory.substr(0, cut + 1);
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

// The whole path from the drive, the names as the disk has them; a missing
// directory on the way is "Path not found".
std::string WindowsFileSystem::hostPath(std::string_view dosPath) {
  const Lookup lookup(dosPath, Operation::ResolvePath);
  std::wstring directory = lookup.path();
  const std::size_t cut = directory.find_last_of(L"\\/");
  if (cut != std::wstring::npos) {
    directory.resize(cut + 1);
    const DWORD found = GetFileAttributesW(directory.c_str());
    if (found == INVALID_FILE_ATTRIBUTES || (found & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      lookup.fail(ERROR_PATH_NOT_FOUND);
    }
  }
  return hostPathForMessages(lookup.path());
}

bool WindowsFileSystem::hostEntryExists(std::string_view hostPath) {
  const Lookup lookup(Lookup::FromHost{}, hostPath, Operation::ResolvePath);
  if (GetFileAttributesW(lookup.path().c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  // A device may not tell its attributes: whether it opens tells.
  const HANDLE handle = CreateFileW(lookup.path().c_str(), 0, kFullSharing, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return true;
  }
  lookup.fail(error);
}

// In one step, over a file of the new name.
void WindowsFileSystem::rename(std::string_view fromHostPath, std::string_view toHostPath) {
  const Lookup from(Lookup::FromHost{}, fromHostPath, Operation::RenameFile);
  const Lookup to(Lookup::FromHost{}, toHostPath, Operation::RenameFile);
  if (!MoveFileExW(from.path().c_str(), to.path().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    from.fail(GetLastError());
  }
}

void WindowsFileSystem::remove(std::string_view hostPath) {
  const Lookup lookup(Lookup::FromHost{}, hostPath, Operation::RemoveFile);
  if (!DeleteFileW(lookup.path().c_str())) lookup.fail(GetLastError());
}

// Opens the file as the rule says; where read-write is refused and the rule
// allows it, tries write-only and then read-only. Nothing, with `error` set,
// where the system refuses.
std::optional<WindowsFileSystem::Opened> WindowsFileSystem::tryOpen(const Lookup& lookup,
                                                                    const ModeRule& rule,
                                                                    DWORD disposition,
                                                                    DWORD& error) {
  const std::vector<DWORD> tries = rule.fallsBack
                                       ? std::vector<DWORD>{kReadWrite, GENERIC_WRITE, GENERIC_READ}
                                       : std::vector<DWORD>{rule.access};
  std::string writeRefusal;
  for (const DWORD access : tries) {
    const HANDLE handle = CreateFileW(lookup.path().c_str(), access, kFullSharing, nullptr,
                                      disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return Opened{handle, access, writeRefusal};
    error = GetLastError();
    if (!rule.fallsBack || !refusesAccess(error)) break;
    if (access == GENERIC_WRITE) writeRefusal = windowsReason(error);
  }
  return std::nullopt;
}

WindowsFileSystem::Opened WindowsFileSystem::openWithFallback(const Lookup& lookup,
                                                              const ModeRule& rule,
                                                              DWORD disposition) {
  DWORD error = ERROR_SUCCESS;
  std::optional<Opened> opened = tryOpen(lookup, rule, disposition, error);
  if (!opened) lookup.fail(error);
  return *opened;
}

// Whether an open that `opened` stands for gets the access the mode needs,
// and that no other program holds a lock on the file: asked without
// creating, emptying or writing anything, by taking a lock and giving it back.
void WindowsFileSystem::probeOpened(const Lookup& lookup, const ModeRule& rule,
                                    const Opened& opened) {
  const Handle handle(opened.handle);
  if (rule.access != GENERIC_READ && (opened.access & GENERIC_WRITE) == 0) {
    throw FatalError(RunError::PathFileAccessError, Operation::WriteBytes,
                     {lookup.subject(), kReadOnlyOpen + opened.writeRefusal});
  }
  if (lookup.operation() == Operation::OpenLines || !lockable(handle.get())) return;
  const std::optional<FileId> id = idOf(handle.get());
  if (id && held_.find(*id) != nullptr) return;
  if (!lockWhole(handle.get(), true)) lookup.fail(GetLastError());
  unlockWhole(handle.get());
}

}  // namespace

std::unique_ptr<FileSystem> newWindowsFileSystem() { return std::make_unique<WindowsFileSystem>(); }

std::unique_ptr<FileSystem> newSystemFileSystem() { return newWindowsFileSystem(); }

}  // namespace tierling

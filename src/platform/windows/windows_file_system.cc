// The board's files on Windows. The board's DOS paths are native here: drive
// letters, UNC names and the system's own case-insensitive lookup.

#include "platform/windows/windows_file_system.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "platform/dos_path.h"
#include "platform/system.h"
#include "platform/windows/windows_error.h"
#include "platform/windows/windows_path.h"

namespace tierling {
namespace {

// ReadFile and WriteFile take a 32-bit count; larger runs go in pieces.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

// Every board file is opened so that other programs may go on reading,
// writing or renaming it: a board's idle nodes keep USERS.DAT open.
constexpr DWORD kFullSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return position;
}

// One open file. Reads and writes go straight to the system at the offsets
// given; an access the open did not get is refused before any call.
class WindowsFile final : public File {
 public:
  WindowsFile(HANDLE handle, DWORD access)
      : handle_(handle),
        canRead_((access & GENERIC_READ) != 0),
        canWrite_((access & GENERIC_WRITE) != 0) {}
  ~WindowsFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  std::int64_t length() override;
  std::size_t readAt(std::int64_t offset, char* buffer, std::size_t size) override;
  void writeAt(std::int64_t offset, std::string_view bytes) override;
  void cutBack(std::int64_t length) override;
  void close() override;

 private:
  static void require(bool allowed, Operation operation) {
    if (!allowed) throw FatalError(RunError::PathFileAccessError, operation);
  }

  HANDLE handle_;  // INVALID_HANDLE_VALUE once closed
  const bool canRead_;
  const bool canWrite_;
};

std::int64_t WindowsFile::length() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_, &size)) failWithWindowsError(GetLastError(), Operation::FileLength);
  return size.QuadPart;
}

std::size_t WindowsFile::readAt(std::int64_t offset, char* buffer, std::size_t size) {
  require(canRead_, Operation::ReadBytes);
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED position = at(offset + static_cast<std::int64_t>(done));
    const auto piece = static_cast<DWORD>(std::min(size - done, kLargestTransfer));
    DWORD got = 0;
    if (!ReadFile(handle_, buffer + done, piece, &got, &position)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      failWithWindowsError(error, Operation::ReadBytes);
    }
    if (got == 0) break;  // end of file
    done += got;
  }
  return done;
}

void WindowsFile::writeAt(std::int64_t offset, std::string_view bytes) {
  require(canWrite_, Operation::WriteBytes);
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED position = at(offset + static_cast<std::int64_t>(done));
    const auto piece = static_cast<DWORD>(std::min(bytes.size() - done, kLargestTransfer));
    DWORD put = 0;
    if (!WriteFile(handle_, bytes.data() + done, piece, &put, &position)) {
      failWithWindowsError(GetLastError(), Operation::WriteBytes);
    }
    if (put < piece) throw FatalError(RunError::DiskFull, Operation::WriteBytes);
    done += put;
  }
}

void WindowsFile::cutBack(std::int64_t length) {
  require(canWrite_, Operation::CutBack);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) {
    failWithWindowsError(GetLastError(), Operation::CutBack);
  }
}

// The handle is released even when closing it fails, so it is never closed twice.
void WindowsFile::close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  const HANDLE handle = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  if (!CloseHandle(handle)) failWithWindowsError(GetLastError(), Operation::CloseFile);
}

// How each open mode reaches the system.
struct ModeRule {
  Operation operation;
  DWORD access;
  DWORD disposition;
  bool emptied;    // cut to nothing once open
  bool fallsBack;  // read-write refused: try write-only, then read-only
};

ModeRule ruleFor(OpenMode mode) {
  constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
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

// Cuts an open file to nothing, as an open that empties the file.
void emptyFile(HANDLE handle, Operation operation) {
  FILE_END_OF_FILE_INFO end{};
  if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
    failWithWindowsError(GetLastError(), operation);
  }
}

class WindowsFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode) override;
};

std::unique_ptr<File> WindowsFileSystem::open(std::string_view dosPath, OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  const std::wstring path = nativePathOf(dosPath, rule.operation);
  const std::vector<DWORD> tries =
      rule.fallsBack ? std::vector<DWORD>{GENERIC_READ | GENERIC_WRITE, GENERIC_WRITE, GENERIC_READ}
                     : std::vector<DWORD>{rule.access};
  DWORD error = ERROR_SUCCESS;
  for (const DWORD access : tries) {
    const HANDLE handle = CreateFileW(path.c_str(), access, kFullSharing, nullptr, rule.disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      auto file = std::make_unique<WindowsFile>(handle, access);
      if (rule.emptied) emptyFile(handle, rule.operation);
      return file;
    }
    error = GetLastError();
    if (!rule.fallsBack || !refusesAccess(error)) break;
  }
  failWithWindowsError(error, rule.operation);
}

}  // namespace

std::unique_ptr<FileSystem> newWindowsFileSystem() { return std::make_unique<WindowsFileSystem>(); }

std::unique_ptr<FileSystem> newSystemFileSystem() { return newWindowsFileSystem(); }

}  // namespace tierling

/*
 * Converts DOS paths from code page 437 bytes to UTF-16 for Windows, and native paths to UTF-8 for
 * messages. On the way in, nativePathOf checks characters, drive, name lengths and whole length in
 * that order, so the first failure decides the error thrown. fullPathOf serves both directions: it
 * gives the length to test, and the path from which hostPathForMessages starts looking for an
 * existing part.
 */
#include "platform/windows/windows_path.h"

#include <windows.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/dos_path.h"
#include "text/code_page_437.h"

namespace tierling {
namespace {

constexpr UINT kBoardCodePage = 437;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring wideOf(std::string_view bytes, Operation operation) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(kBoardCodePage, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) throw FatalError(RunError::BadFileName, operation);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(kBoardCodePage, 0, bytes.data(), size, wide.data(), length);
  return wide;
}

bool hasLongName(std::wstring_view path) {
  std::size_t run = 0;
  for (const wchar_t c : path) {
    // A separator restarts the count, so the limit applies to each name, not to the path. A name
    // of exactly kLongestName passes.
    run = isSeparator(c) ? 0 : run + 1;
    if (run > kLongestName) return true;
  }
  return false;
}

bool driveExists(wchar_t letter) {
  const wchar_t root[] = {letter, L':', L'\\', L'\0'};
  const UINT type = GetDriveTypeW(root);
  return type != DRIVE_NO_ROOT_DIR && type != DRIVE_UNKNOWN;
}

}  // namespace

std::wstring fullPathOf(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // A successful second call returns the length without the terminating zero, so less than needed.
  // A larger result means the path grew between the calls.
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  return full;
}

std::wstring nativePathOf(std::string_view dosPath, Operation operation) {
  const auto refuse = [&](RunError error, std::string reason) {
    throw FatalError(error, operation, {withoutControlBytes(dosPath), std::move(reason)});
  };
  const std::size_t drive = drivePrefixLength(dosPath);
  checkNameCharacters(dosPath, operation, drive);
  std::wstring path = wideOf(dosPath, operation);
  if (drive != 0 && !driveExists(path[0])) {
    refuse(RunError::DeviceUnavailable,
           "this machine has no drive " + std::string(dosPath.substr(0, 2)));
  }
  if (hasLongName(path)) {
    refuse(RunError::BadFileName, "a name longer than " + std::to_string(kLongestName) + " bytes");
  }
  // The resolved path is used just to measure the length; the caller gets the unresolved one, so a
  // relative path stays relative.
  const std::wstring full = fullPathOf(path.empty() ? L"." : path);
  if (full.empty() || full.size() >= MAX_PATH) {
    refuse(RunError::BadFileName,
           "longer than the " + std::to_string(MAX_PATH - 1) + " characters a path may have");
  }
  return path;
}

std::string hostPathForMessages(const std::wstring& nativePath) {
  std::wstring full = fullPathOf(nativePath.empty() ? L"." : nativePath);
  if (full.empty()) return utf8Of(nativePath);
  // The longest start of the path that exists, as the disk names it.
  std::wstring rest;
  for (;;) {
    const DWORD needed = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (needed > 0) {
      std::wstring found(needed, L'\0');
      const DWORD length = GetLongPathNameW(full.c_str(), found.data(), needed);
      if (length > 0 && length < needed) {
        found.resize(length);
        if (!found.empty() && isSeparator(found.back()) && !rest.empty()) found.pop_back();
        return utf8Of(found + rest);
      }
    }
    const std::size_t cut = full.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut + 1 >= full.size()) return utf8Of(full + rest);
    rest = full.substr(cut) + rest;
    // With C:\new missing, C:\new\x.txt leaves full as C:\new and then C:\, while rest grows to
    // \new\x.txt. The root keeps its separator because C: alone means the current directory of
    // that drive.
    full.resize(cut == 2 && full[1] == L':' ? cut + 1 : cut);
  }
}

std::string utf8Of(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

}  // namespace tierling

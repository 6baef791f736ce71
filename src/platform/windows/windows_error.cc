/*
 * Turns Windows error codes into the run's own errors and into readable text. The two are
 * independent: the exception thrown at the end carries only the mapped error and the operation,
 * and a caller that wants the system's words asks for them separately.
 */
#include "platform/windows/windows_error.h"

#include <windows.h>

#include <cwctype>
#include <string>

#include "platform/windows/windows_path.h"

namespace tierling {

RunError runErrorForWindowsError(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return RunError::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return RunError::PathNotFound;
    case ERROR_ACCESS_DENIED: return RunError::PathFileAccessError;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return RunError::PermissionDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return RunError::DiskFull;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_CANNOT_MAKE: return RunError::TooManyFiles;
    case ERROR_INVALID_DRIVE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return RunError::DeviceUnavailable;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return RunError::BadFileName;
    case ERROR_NOT_READY: return RunError::DiskNotReady;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_SEEK: return RunError::DiskMediaError;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return RunError::OutOfMemory;
    // A code with no case above, such as ERROR_GEN_FAILURE, ends here, so the switch always yields
    // an error.
    default: return RunError::DeviceIoError;
  }
}

std::string windowsReason(unsigned long error) {
  wchar_t* text = nullptr;
  // No arguments are passed, so inserts such as %1 must stay unexpanded. The system allocates the
  // text itself and writes its address through the cast pointer.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  // The text has been copied by now; after a failed call the pointer is still null, which
  // LocalFree accepts.
  LocalFree(text);
  while (!reason.empty() && (iswspace(reason.back()) || reason.back() == L'.')) reason.pop_back();
  if (reason.empty()) return "error " + std::to_string(error);
  return utf8Of(reason);
}

void failWithWindowsError(unsigned long error, Operation operation) {
  throw FatalError(runErrorForWindowsError(error), operation);
}

}  // namespace tierling

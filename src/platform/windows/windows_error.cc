#include "platform/windows/windows_error.h"

#include <windows.h>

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
    default: return RunError::DeviceIoError;
  }
}

void failWithWindowsError(unsigned long error, Operation operation) {
  throw FatalError(runErrorForWindowsError(error), operation);
}

}  // namespace tierling

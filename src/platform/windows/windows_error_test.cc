/*
 * Checks the translation of Windows error codes into the run's errors against a table of pairs.
 */
#include "platform/windows/windows_error.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace tierling {
namespace {

TEST(WindowsErrorTest, SystemErrorsBecomeTheRunsErrors) {
  struct Case {
    DWORD error;
    RunError runError;
  };
  // Codes that share an error get a row each, since each has its own case label in the switch. The
  // last two rows have no case there and so pin the default, DeviceIoError.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, RunError::FileNotFound},
      {ERROR_PATH_NOT_FOUND, RunError::PathNotFound},
      {ERROR_ACCESS_DENIED, RunError::PathFileAccessError},
      {ERROR_SHARING_VIOLATION, RunError::PermissionDenied},
      {ERROR_LOCK_VIOLATION, RunError::PermissionDenied},
      {ERROR_WRITE_PROTECT, RunError::PermissionDenied},
      {ERROR_HANDLE_DISK_FULL, RunError::DiskFull},
      {ERROR_DISK_FULL, RunError::DiskFull},
      {ERROR_TOO_MANY_OPEN_FILES, RunError::TooManyFiles},
      {ERROR_INVALID_DRIVE, RunError::DeviceUnavailable},
      {ERROR_BAD_NETPATH, RunError::DeviceUnavailable},
      {ERROR_INVALID_NAME, RunError::BadFileName},
      {ERROR_FILENAME_EXCED_RANGE, RunError::BadFileName},
      {ERROR_NOT_READY, RunError::DiskNotReady},
      {ERROR_CRC, RunError::DiskMediaError},
      {ERROR_NOT_ENOUGH_MEMORY, RunError::OutOfMemory},
      {ERROR_GEN_FAILURE, RunError::DeviceIoError},
      {ERROR_INVALID_PARAMETER, RunError::DeviceIoError},
  };
  for (const Case& c : cases) {
    // A mismatch does not stop the loop, so one run reports all the wrong pairs; the code is
    // printed because they all fail on this same line.
    EXPECT_EQ(runErrorForWindowsError(c.error), c.runError) << "error " << c.error;
  }
}

}  // namespace
}  // namespace tierling

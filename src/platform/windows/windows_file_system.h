#ifndef TIERLING_PLATFORM_WINDOWS_WINDOWS_FILE_SYSTEM_H_
#define TIERLING_PLATFORM_WINDOWS_WINDOWS_FILE_SYSTEM_H_

#include <memory>

#include "platform/file_system.h"

namespace tierling {

// The file system of a Windows machine, on the Win32 calls.
std::unique_ptr<FileSystem> newWindowsFileSystem();

}  // namespace tierling

#endif  // TIERLING_PLATFORM_WINDOWS_WINDOWS_FILE_SYSTEM_H_

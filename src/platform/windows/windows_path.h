#ifndef TIERLING_PLATFORM_WINDOWS_WINDOWS_PATH_H_
#define TIERLING_PLATFORM_WINDOWS_WINDOWS_PATH_H_

#include <string>
#include <string_view>

#include "base/run_error.h"

namespace tierling {

// The path Windows is given for one of the board's DOS paths, its bytes read
// as code page 437. Drive letters, UNC names, "\" and "/" and the system's
// case-insensitive lookup are the system's own. Throws FatalError with
// `operation`: "Bad file name" for a character no DOS name may hold (as
// dos_path.h lists, a drive's colon excepted), a name longer than 255
// characters or a path longer than the system takes; "Device unavailable"
// for a drive letter the machine does not have.
std::wstring nativePathOf(std::string_view dosPath, Operation operation);

// The whole path as the system resolves `path` (from the current directory
// of its drive), or empty where the system cannot take it.
std::wstring fullPathOf(const std::wstring& path);

// The host path of `nativePath` for messages, as UTF-8: the whole path from
// its drive, its existing part with the names as the disk has them, the rest
// as written.
std::string hostPathForMessages(const std::wstring& nativePath);

// UTF-16 text from the system as UTF-8, for messages.
std::string utf8Of(std::wstring_view text);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_WINDOWS_WINDOWS_PATH_H_

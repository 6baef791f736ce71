#ifndef TIERLING_PLATFORM_DOS_PATH_H_
#define TIERLING_PLATFORM_DOS_PATH_H_

#include <string>
#include <string_view>
#include <vector>

namespace tierling {

// A DOS-style path taken apart for this machine. "\" and "/" both separate
// components; a leading separator starts at the host root, anything else at
// the current directory. Empty components (a doubled separator) are skipped.
struct DosPath {
  bool fromRoot = false;
  std::vector<std::string> components;
};

// Checks the whole path before any lookup: a drive prefix throws "Device
// unavailable"; a control character, one of * ? " + , ; < = > [ ] |, any
// other colon, or a name too long for the system throws "Bad file name".
DosPath parseDosPath(std::string_view path);

// Case-insensitive (ASCII letters only) equality of two names.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_DOS_PATH_H_

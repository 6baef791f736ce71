#ifndef TIERLING_PLATFORM_DOS_PATH_H_
#define TIERLING_PLATFORM_DOS_PATH_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/run_error.h"

namespace tierling {

// A DOS-style path taken apart for this machine. "\" and "/" both separate
// components; a leading separator starts at the host root, anything else at
// the current directory. Empty components (a doubled separator) are skipped;
// "." and ".." stay components and go to the host as they are.
struct DosPath {
  bool fromRoot = false;
  std::vector<std::string> components;

  bool operator==(const DosPath&) const = default;
};

// Takes `path` apart, checking the whole of it before any lookup. Throws
// FatalError with `operation`: "Device unavailable" for a drive prefix (a
// letter and a colon at the start: this machine has no drives); "Bad file
// name" for a control character (0-31, 127), one of * ? " + , ; < = > [ ] |,
// any other colon, a component longer than NAME_MAX or a host path that
// leaves no room for its terminator within PATH_MAX.
DosPath parseDosPath(std::string_view path, Operation operation);

// Case-insensitive equality of two names; only the ASCII letters fold, every
// other byte must match exactly.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_DOS_PATH_H_

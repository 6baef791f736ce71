#ifndef TIERLING_PLATFORM_DOS_PATH_H_
#define TIERLING_PLATFORM_DOS_PATH_H_

#include <cstddef>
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

// The host's limits, as Linux has them (NAME_MAX and PATH_MAX): the longest
// name a directory entry takes, which Windows' file systems share, and the
// room for a whole host path with its terminator.
inline constexpr std::size_t kLongestName = 255;
inline constexpr std::size_t kHostPathRoom = 4096;

// Takes `path` apart, checking the whole of it before any lookup. Throws
// FatalError with `operation`: "Device unavailable" for a drive prefix (a
// letter and a colon at the start: this machine has no drives); "Bad file
// name" for a control character (0-31, 127), one of * ? " + , ; < = > [ ] |,
// any other colon, a component longer than kLongestName or a host path that
// leaves no room for its terminator within kHostPathRoom.
DosPath parseDosPath(std::string_view path, Operation operation);

// The parts of those checks a system with drives of its own uses too: the
// length of a drive prefix at the start of `path` ("C:"), 2 or 0; and
// "Bad file name" for a character no DOS name may hold (a colon included)
// in `path` from byte `from` on, the failure naming the whole path.
std::size_t drivePrefixLength(std::string_view path);
void checkNameCharacters(std::string_view path, Operation operation, std::size_t from = 0);

// Case-insensitive equality of two names; only the ASCII letters fold, every
// other byte must match exactly.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_DOS_PATH_H_

/*
 * Checks DOS-style paths and splits them into components without touching the disk. parseDosPath
 * runs the checks in a fixed order (drive prefix, characters, component length, whole host
 * length), and the first one that fails throws through refuse, so a path with several faults
 * reports the earliest check.
 */
#include "platform/dos_path.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "text/code_page_437.h"

namespace tierling {
namespace {

// Both separators are missing here because they split components. The colon is listed, so one that
// is not part of a drive prefix is refused.
constexpr std::string_view kBadCharacters = "*?\"+,;<=>[]|:";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBadCharacter(char c) {
  // Where char is signed, bytes from 128 up would compare as below 32 and code page 437 letters
  // would be refused.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127 || kBadCharacters.find(c) != std::string_view::npos;
}

// The length of the host path "/a/b" or "a/b" that `path` becomes.
std::size_t hostLength(const DosPath& path) {
  std::size_t length = path.fromRoot ? 1 : 0;
  // Each component is counted with one separator, and the surplus one comes off at the end: "/a/b"
  // gives 1 + 2 + 2 - 1 = 4.
  for (const std::string& component : path.components) length += component.size() + 1;
  return path.components.empty() ? length : length - 1;
}

std::vector<std::string> splitComponents(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is closed like the others.
  for (std::size_t k = 0; k <= path.size(); ++k) {
    if (k < path.size() && !isSeparator(path[k])) continue;
    if (k > start) components.emplace_back(path.substr(start, k - start));
    start = k + 1;
  }
  return components;
}

std::string badCharacterReason(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 32 || byte == 127) return "a name may not hold a control character";
  return std::string("a name may not hold \"") + c + "\"";
}

[[noreturn]] void refuse(RunError error, Operation operation, std::string_view path,
                         std::string reason) {
  throw FatalError(error, operation, {withoutControlBytes(path), std::move(reason)});
}

}  // namespace

std::size_t drivePrefixLength(std::string_view path) {
  return path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':' ? 2 : 0;
}

void checkNameCharacters(std::string_view path, Operation operation, std::size_t from) {
  // substr throws std::out_of_range for a start beyond the end, hence the clamp.
  for (const char c : path.substr(std::min(from, path.size()))) {
    if (isBadCharacter(c)) refuse(RunError::BadFileName, operation, path, badCharacterReason(c));
  }
}

DosPath parseDosPath(std::string_view path, Operation operation) {
  if (drivePrefixLength(path) != 0) {
    refuse(RunError::DeviceUnavailable, operation, path,
           "a drive letter, and this system has no drives");
  }
  checkNameCharacters(path, operation);
  DosPath parsed{!path.empty() && isSeparator(path[0]), splitComponents(path)};
  for (const std::string& component : parsed.components) {
    if (component.size() > kLongestName) {
      refuse(RunError::BadFileName, operation, path,
             "a name longer than " + std::to_string(kLongestName) + " bytes");
    }
  }
  // The terminator needs a byte too, so 4095 bytes pass and 4096 are refused.
  if (hostLength(parsed) >= kHostPathRoom) {
    refuse(RunError::BadFileName, operation, path,
           "longer than the " + std::to_string(kHostPathRoom - 1) + " bytes a path may have");
  }
  return parsed;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (foldCase(a[k]) != foldCase(b[k])) return false;
  }
  return true;
}

}  // namespace tierling

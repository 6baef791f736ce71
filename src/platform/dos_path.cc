#include "platform/dos_path.h"

#include <cstddef>

namespace tierling {
namespace {

constexpr std::string_view kBadCharacters = "*?\"+,;<=>[]|:";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBadCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127 || kBadCharacters.find(c) != std::string_view::npos;
}

// The length of the host path "/a/b" or "a/b" that `path` becomes.
std::size_t hostLength(const DosPath& path) {
  std::size_t length = path.fromRoot ? 1 : 0;
  for (const std::string& component : path.components) length += component.size() + 1;
  return path.components.empty() ? length : length - 1;
}

std::vector<std::string> splitComponents(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  for (std::size_t k = 0; k <= path.size(); ++k) {
    if (k < path.size() && !isSeparator(path[k])) continue;
    if (k > start) components.emplace_back(path.substr(start, k - start));
    start = k + 1;
  }
  return components;
}

}  // namespace

std::size_t drivePrefixLength(std::string_view path) {
  return path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':' ? 2 : 0;
}

void checkNameCharacters(std::string_view path, Operation operation) {
  for (const char c : path) {
    if (isBadCharacter(c)) throw FatalError(RunError::BadFileName, operation);
  }
}

DosPath parseDosPath(std::string_view path, Operation operation) {
  if (drivePrefixLength(path) != 0) throw FatalError(RunError::DeviceUnavailable, operation);
  checkNameCharacters(path, operation);
  DosPath parsed{!path.empty() && isSeparator(path[0]), splitComponents(path)};
  for (const std::string& component : parsed.components) {
    if (component.size() > kLongestName) throw FatalError(RunError::BadFileName, operation);
  }
  if (hostLength(parsed) >= kHostPathRoom) throw FatalError(RunError::BadFileName, operation);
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

#ifndef TIERLING_CONFIG_CONFIGURATION_H_
#define TIERLING_CONFIG_CONFIGURATION_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tierling {

class Display;
class FileSystem;

// The directories and record 1's title, each one line of TIERLING.CFG as read.
struct RunSettings {
  std::string dataDir;
  std::string systemDir;
  std::string recordOneTitle;
};

struct RankEntry {
  std::string name;
  std::int16_t securityLevel = 0;
  std::int16_t minScore = 0;
};

// Entries 0 to rankCount; entry 0 (empty name, level 0, minimum 0) is no rank.
struct RankTable {
  std::vector<RankEntry> entries{RankEntry{}};

  std::int32_t rankCount() const { return static_cast<std::int32_t>(entries.size()) - 1; }
  const RankEntry& operator[](std::int32_t rank) const { return entries.at(static_cast<std::size_t>(rank)); }
};

struct Configuration {
  RunSettings settings;
  RankTable ranks;
};

// The configuration stage: shows its status line and reads tierling.cfg from
// the current directory in two passes.
Configuration readConfiguration(FileSystem& files, Display& display);

}  // namespace tierling

#endif  // TIERLING_CONFIG_CONFIGURATION_H_

#ifndef TIERLING_BASE_SETTINGS_H_
#define TIERLING_BASE_SETTINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/check.h"

namespace tierling {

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
  // REQUIRES: 0 <= rank <= rankCount().
  const RankEntry& operator[](std::int32_t rank) const {
    TIERLING_CHECK(rank >= 0 && rank <= rankCount());
    return entries[static_cast<std::size_t>(rank)];
  }
};

// What the configuration stage hands on: read-only for the rest of the run.
struct Configuration {
  RunSettings settings;
  RankTable ranks;
};

}  // namespace tierling

#endif  // TIERLING_BASE_SETTINGS_H_

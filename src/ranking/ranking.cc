#include "ranking/ranking.h"

#include <limits>

#include "base/run_error.h"
#include "base/settings.h"
#include "base/user_table.h"

namespace tierling {
namespace {

constexpr std::int32_t kNoRank = 0;

// A rank number as the table's 16-bit column holds it; only a configuration of
// more than 32,767 ranks can give one that does not fit.
std::int16_t rankColumn(std::int32_t rank) {
  if (rank > std::numeric_limits<std::int16_t>::max()) {
    throw FatalError(RunError::Overflow, Operation::RoundToInt16);
  }
  return static_cast<std::int16_t>(rank);
}

// Searches down from the highest-numbered rank; the minimum keeps its sign and
// the score its full 0..65535 range.
std::int32_t rankFor(std::int32_t score, const RankTable& ranks) {
  std::int32_t rank = ranks.rankCount();
  while (rank > kNoRank && ranks[rank].minScore > score) --rank;
  return rank;
}

}  // namespace

void assignRanks(UserTable& users, std::int32_t lastUser, const RankTable& ranks) {
  for (std::int32_t i = UserTable::kFirstUser; i <= lastUser; ++i) {
    users[i].rankIndex = rankColumn(rankFor(users[i].score, ranks));
  }
}

void applyPromotions(UserTable& users, std::int32_t lastUser, const RankTable& ranks) {
  for (std::int32_t i = UserTable::kFirstUser; i <= lastUser; ++i) {
    UserRow& user = users[i];
    const std::int16_t level = ranks[user.rankIndex].securityLevel;
    if (level > user.securityLevel) {
      user.securityLevel = level;
      user.updateFlag = 1;
    }
  }
}

void flagTitleChanges(UserTable& users, std::int32_t lastUser, const RankTable& ranks) {
  for (std::int32_t i = UserTable::kFirstUser; i <= lastUser; ++i) {
    UserRow& user = users[i];
    if (user.title != ranks[user.rankIndex].name) user.updateFlag = 1;
  }
}

}  // namespace tierling

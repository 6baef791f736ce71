#ifndef TIERLING_RANKING_RANKING_H_
#define TIERLING_RANKING_RANKING_H_

#include <cstdint>

namespace tierling {

struct RankTable;
class UserTable;

// Every user's rank: the highest-numbered rank whose minimum the score reaches.
void assignRanks(UserTable& users, std::int32_t lastUser, const RankTable& ranks);
// Raises a level below the rank's level to it and marks the user.
void applyPromotions(UserTable& users, std::int32_t lastUser, const RankTable& ranks);
// Marks every user whose loaded title is not the rank's name, byte for byte.
void flagTitleChanges(UserTable& users, std::int32_t lastUser, const RankTable& ranks);

}  // namespace tierling

#endif  // TIERLING_RANKING_RANKING_H_

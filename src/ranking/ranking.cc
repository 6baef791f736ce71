// STUB: to be written.
#include "ranking/ranking.h"
namespace tierling {
void assignRanks(UserTable&, std::int32_t, const RankTable&) {}
void applyPromotions(UserTable&, std::int32_t, const RankTable&) {}
void flagTitleChanges(UserTable&, std::int32_t, const RankTable&) {}
}  // namespace tierling

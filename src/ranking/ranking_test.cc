/*
 * Checks the three ranking passes on small tables built in memory. The rank search is tested alone
 * through rankOf; the other tests run assignRanks, then applyPromotions, then flagTitleChanges,
 * because the last two look up the rank by the rankIndex the first one stores. Expected values
 * cover the rank, the security level and the update flag, which both later passes can set.
 */
#include "ranking/ranking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/user_table.h"
#include "config/configuration.h"
#include "testing/stage_helpers.h"

namespace tierling {
namespace {

using testing::tableOf;

using testing::ranksOf;

// The board's three ranks: Novice, Regular and Elite.
RankTable boardRanks() {
  // Each entry is name, security level, minimum score, so Regular gives level 20 from a score of
  // 100.
  return ranksOf({{"Novice", 10, 0}, {"Regular", 20, 100}, {"Elite", 50, 500}});
}

UserRow user(std::int32_t score, std::int16_t level = 0, std::string title = "") {
  UserRow row;
  row.score = score;
  row.securityLevel = level;
  row.title = std::move(title);
  return row;
}

std::int16_t rankOf(std::int32_t score, const RankTable& ranks) {
  UserTable users = tableOf({user(score)});
  assignRanks(users, users.lastUser(), ranks);
  // The first user given to tableOf sits in row 2, so the tests read their results from there.
  return users[2].rankIndex;
}

TEST(RankingTest, RankSearchTakesTheHighestNumberedRankReached) {
  const RankTable board = boardRanks();
  // Minimums need not rise with the rank number. At 150 the search passes over C, which needs 200,
  // and stops at B, which needs 50; A is never looked at.
  const RankTable unordered = ranksOf({{"A", 1, 100}, {"B", 2, 50}, {"C", 3, 200}});
  const RankTable equal = ranksOf({{"A", 1, 100}, {"B", 2, 100}});
  // C's minimum of -5 is below every score used here, so the search stops there at once and B
  // cannot be earned, even at 65535.
  const RankTable negativeLast = ranksOf({{"A", 1, 0}, {"B", 2, 500}, {"C", 3, -5}});
  const RankTable noneAtZero = ranksOf({{"A", 1, 10}});
  // A score of 65535 read as a signed 16-bit number would be -1 and earn no rank; here it has to
  // reach rank 2.
  const RankTable highest = ranksOf({{"A", 1, 0}, {"B", 2, 32767}});
  const RankTable none;
  const struct {
    const char* what;
    const RankTable& ranks;
    std::int32_t score;
    std::int16_t rank;
  } cases[] = {
      {"board, 0", board, 0, 1},
      {"board, 99", board, 99, 1},
      {"board, 100", board, 100, 2},
      {"board, 499", board, 499, 2},
      {"board, 500", board, 500, 3},
      {"board, 65535", board, 65535, 3},
      {"unordered, 150", unordered, 150, 2},
      {"unordered, 49", unordered, 49, 0},
      {"unordered, 200", unordered, 200, 3},
      {"equal minimums", equal, 100, 2},
      {"negative last, 0", negativeLast, 0, 3},
      {"negative last, 65535", negativeLast, 65535, 3},
      {"no rank at 0", noneAtZero, 5, 0},
      {"32767 reached", highest, 32767, 2},
      {"32766 short", highest, 32766, 1},
      {"65535, not 16 bits", highest, 65535, 2},
      {"no ranks", none, 65535, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rankOf(c.score, c.ranks), c.rank) << c.what;
}

// After all three passes, as the update stage sees the users.
TEST(RankingTest, PromotionAndTitleRule) {
  const RankTable board = boardRanks();
  const struct {
    const char* what;
    UserRow before;
    // The flag is checked twice to show which pass set it: 0 and then 1 means the title alone
    // caused the update.
    std::int16_t rank, level, flagAfterPromotion, flagAfterTitles;
  } cases[] = {
      {"raised", user(120, 5, "Regular"), 2, 20, 1, 1},
      {"due level and title", user(120, 30, "Regular"), 2, 30, 0, 0},
      {"case differs", user(120, 30, "regular"), 2, 30, 0, 1},
      {"trailing blank", user(120, 30, "Regular "), 2, 30, 0, 1},
      {"leading blank", user(120, 30, " Regular"), 2, 30, 0, 1},
      {"higher rank, level kept", user(600, 60, "Regular"), 3, 60, 0, 1},
      {"fallen to a lower rank", user(50, 20, "Regular"), 1, 20, 0, 1},
      {"equal level not raised", user(500, 50, "Elite"), 3, 50, 0, 0},
  };
  for (const auto& c : cases) {
    UserTable users = tableOf({c.before});
    assignRanks(users, 2, board);
    applyPromotions(users, 2, board);
    EXPECT_EQ(users[2].rankIndex, c.rank) << c.what;
    EXPECT_EQ(users[2].securityLevel, c.level) << c.what;
    EXPECT_EQ(users[2].updateFlag, c.flagAfterPromotion) << c.what;
    flagTitleChanges(users, 2, board);
    EXPECT_EQ(users[2].updateFlag, c.flagAfterTitles) << c.what;
    // The passes compare the title but leave it alone, so the loaded text is still in the row
    // afterwards.
    EXPECT_EQ(users[2].title, c.before.title) << c.what;
  }
}

TEST(RankingTest, RankZeroNeverRaisesAndWantsAnEmptyTitle) {
  // All three scores miss the minimum of 10. A title of one blank is flagged like a real name,
  // since just the empty title equals the name of rank 0.
  UserTable users = tableOf({user(5, 0, ""), user(5, 0, "Novice"), user(5, 7, " ")});
  const RankTable ranks = ranksOf({{"Novice", 10, 10}});
  assignRanks(users, 4, ranks);
  applyPromotions(users, 4, ranks);
  flagTitleChanges(users, 4, ranks);
  const std::int16_t flags[] = {0, 1, 1};
  for (std::int32_t i = 2; i <= 4; ++i) {
    EXPECT_EQ(users[i].rankIndex, 0) << i;
    EXPECT_EQ(users[i].updateFlag, flags[i - 2]) << i;
  }
  EXPECT_EQ(users[4].securityLevel, 7);
}

TEST(RankingTest, LevelAboveAByteIsHeldInTheTable) {
  UserTable users = tableOf({user(0, 255, "Sysop")});
  const RankTable ranks = ranksOf({{"Sysop", 300, 0}});
  assignRanks(users, 2, ranks);
  applyPromotions(users, 2, ranks);
  // 300 must come through whole; cut to a byte it would be 44, below the user's 255, and no
  // promotion would happen.
  EXPECT_EQ(users[2].securityLevel, 300);
  EXPECT_EQ(users[2].updateFlag, 1);
}

// Passes stop at the lastUser they are given and never clear a flag.
TEST(RankingTest, PassesCoverUsersTwoToLastUserOnly) {
  const RankTable board = boardRanks();
  // Both rows hold the same data, so row 3 would also rise to level 20 if a pass went beyond the
  // last user it is given.
  UserTable users = tableOf({user(120, 5, "x"), user(120, 5, "x")});
  users[2].updateFlag = 1;
  assignRanks(users, 2, board);
  applyPromotions(users, 2, board);
  flagTitleChanges(users, 2, board);
  EXPECT_EQ(users[2].securityLevel, 20);
  EXPECT_EQ(users[3].rankIndex, 0);
  EXPECT_EQ(users[3].securityLevel, 5);
  EXPECT_EQ(users[3].updateFlag, 0);

  // Score 0, level 10 and title Novice already match rank 1, so no pass has a reason to mark this
  // user, and the flag set beforehand must survive.
  UserTable raised = tableOf({user(0, 10, "Novice")});
  raised[2].updateFlag = 1;
  assignRanks(raised, 2, board);
  applyPromotions(raised, 2, board);
  flagTitleChanges(raised, 2, board);
  EXPECT_EQ(raised[2].updateFlag, 1);  // never set back to 0
}

}  // namespace
}  // namespace tierling

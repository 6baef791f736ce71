#include "base/check.h"

#include <gtest/gtest.h>

#include "base/settings.h"
#include "base/user_table.h"

namespace tierling {
namespace {

// A wrong index into the run's tables is a programmer's error: it stops the
// program with the place on standard error, in release builds too. (The
// patterns keep to what GoogleTest's own regular expressions on Windows read.)
TEST(CheckDeathTest, WrongTableIndexStopsWithFileAndLine) {
  const UserTable users(3);
  const RankTable ranks;
  EXPECT_DEATH(users[1], "tierling: internal error at .*user_table\\.h:.*: recordNumber");
  EXPECT_DEATH(users[4], "internal error at .*user_table\\.h");
  EXPECT_DEATH(ranks[1], "tierling: internal error at .*settings\\.h:.*: rank >= 0");
  EXPECT_DEATH(ranks[-1], "internal error at .*settings\\.h");
}

}  // namespace
}  // namespace tierling

// The run's arithmetic against the processor's own extended format, over
// every value a run can meet: every progress bar drawing (user i of lastUser,
// 2 <= i <= lastUser <= 1723), every user-file length up to the largest the
// record limit allows, and the line counts of tierling.cfg up to the first
// whose rank count overflows. Only an x87 unit (x86 processors) computes in
// that format, so elsewhere these tests are skipped; the software form itself
// is checked everywhere against fixed bits in text/extended_test.cc.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "base/records.h"
#include "base/run_error.h"
#include "config/configuration.h"
#include "display/display.h"
#include "text/extended.h"
#include "users/user_file.h"

namespace tierling {
namespace {

constexpr int kExtendedDigits = 64;

class ExactArithmeticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::numeric_limits<long double>::digits != kExtendedDigits) {
      GTEST_SKIP() << "long double is not the x87 extended format here (its significand has "
                   << std::numeric_limits<long double>::digits << " bits, not 64)";
    }
  }
};

long double hardwareValue(const Extended& value) {
  const long double magnitude =
      std::ldexp(static_cast<long double>(value.significand()), value.exponent());
  return value.isNegative() ? -magnitude : magnitude;
}

// The processor's nearest integer (its default mode: halves to even), or
// nothing outside Int's range, as roundToInt16 and roundToInt32 stop there.
template <typename Int>
std::optional<Int> hardwareRound(long double value) {
  const long double nearest = std::rint(value);
  if (!(nearest >= std::numeric_limits<Int>::min() && nearest <= std::numeric_limits<Int>::max())) {
    return std::nullopt;
  }
  return static_cast<Int>(nearest);
}

TEST_F(ExactArithmeticTest, EveryBarPercentageAndItsCells) {
  std::int64_t pairs = 0;
  for (std::int32_t lastUser = 2; lastUser <= UserRecord::kMaxLastUser; ++lastUser) {
    for (std::int32_t i = 2; i <= lastUser; ++i, ++pairs) {
      const long double quotient = static_cast<long double>(i) / static_cast<long double>(lastUser);
      const long double percent = quotient * 100.0L;
      const Extended softQuotient = Extended::quotient(i, lastUser);
      ASSERT_EQ(hardwareValue(softQuotient), quotient) << i << " of " << lastUser;
      ASSERT_EQ(hardwareValue(softQuotient.times(100)), percent) << i << " of " << lastUser;
      const std::int16_t shown = barPercent(i, lastUser);
      ASSERT_EQ(shown, hardwareRound<std::int16_t>(percent)) << i << " of " << lastUser;
      ASSERT_EQ(barCells(shown), hardwareRound<std::int16_t>(static_cast<long double>(shown) / 4))
          << i << " of " << lastUser;
    }
  }
  EXPECT_EQ(pairs, 1483503);
}

TEST_F(ExactArithmeticTest, EveryUserFileLengthUpToTheRecordLimit) {
  // 2,702,241 bytes are the most that give lastUser 1723; one byte more gives 1724.
  constexpr std::int64_t kLongest = 2702242;
  for (std::int64_t length = 0; length <= kLongest; ++length) {
    const long double quotient = (static_cast<long double>(length) - 1517) / UserRecord::kSize;
    ASSERT_EQ(lastUserFromLength(length), hardwareRound<std::int32_t>(quotient)) << length;
  }
  EXPECT_EQ(lastUserFromLength(kLongest - 1), UserRecord::kMaxLastUser);
  EXPECT_EQ(lastUserFromLength(kLongest), UserRecord::kMaxLastUser + 1);
}

std::optional<std::int32_t> softRankCount(std::int64_t lines) {
  try {
    return rankCountFromLines(static_cast<std::size_t>(lines));
  } catch (const FatalError& failure) {
    EXPECT_EQ(failure.error(), RunError::Overflow) << lines << " lines";
    return std::nullopt;
  }
}

// Checks the rank count of every line count in [first, end); true while they agree.
bool rankCountsAgree(std::int64_t first, std::int64_t end) {
  for (std::int64_t lines = first; lines < end; ++lines) {
    const long double quotient = (static_cast<long double>(lines - 3) - 1) / 3;
    const std::optional<std::int32_t> hardware = hardwareRound<std::int32_t>(quotient);
    if (softRankCount(lines) != hardware) {
      ADD_FAILURE() << lines << " lines: the hardware gives "
                    << (hardware ? std::to_string(*hardware) : "Overflow");
      return false;
    }
  }
  return true;
}

// The first line count whose rank count, (lines - 4) / 3, rounds past 2^31 - 1.
constexpr std::int64_t kFirstOverflowing = 3 * std::int64_t{2147483647} + 6;

// Every count up to 2^26 lines, then every count near each place where the
// numerator or the quotient gains a bit, at two places between, and up to
// and past the overflow. Between those places the quotient's binade and
// its operands' lengths stay the same, and the bits kept after the point
// repeat with (lines - 4) mod 3 for the processor and the software form
// alike. TIERLING_FULL_SWEEP=1 checks every count instead (about a minute).
TEST_F(ExactArithmeticTest, RankCountUpToTheFirstLineCountThatOverflows) {
  if (const char* full = std::getenv("TIERLING_FULL_SWEEP"); full && std::string(full) == "1") {
    ASSERT_TRUE(rankCountsAgree(4, kFirstOverflowing + 1));
    return;
  }
  constexpr std::int64_t kWindow = 1 << 14;
  ASSERT_TRUE(rankCountsAgree(4, std::int64_t{1} << 26));
  for (int bit = 26; bit <= 33; ++bit) {
    const std::int64_t power = std::int64_t{1} << bit;
    // Where lines - 4 gains a bit, where the quotient does, and two places between.
    for (const std::int64_t place : {power, 3 * (power / 4), 5 * (power / 4), 7 * (power / 4)}) {
      const std::int64_t lines = place + 4;  // lines - 4 is the numerator
      ASSERT_TRUE(rankCountsAgree(lines - kWindow, std::min(lines + kWindow, kFirstOverflowing)));
    }
  }
  ASSERT_TRUE(rankCountsAgree(kFirstOverflowing - 4 * kWindow, kFirstOverflowing + kWindow));
  EXPECT_EQ(softRankCount(kFirstOverflowing - 1), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(softRankCount(kFirstOverflowing), std::nullopt);
}

}  // namespace
}  // namespace tierling

/*
 * Checks the integer arithmetic of Extended in two ways. Tables of operands with known results
 * come first, compared through Bits, which captures significand, exponent and sign and prints them
 * when a row fails. A randomised run then sets quotient(), times() and nearestInteger() against
 * long double, and is skipped where that type lacks a 64-bit significand. Products and most
 * rounding rows start from quotient(), so one wrong division can fail several tests at once.
 */
#include "text/extended.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace tierling {
namespace {

// The extremes exercise the sign handling: kMin's magnitude, 2^63, has no positive std::int64_t
// and is held only as an unsigned number.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The bits of a value, for comparing and for failure messages.
struct Bits {
  std::uint64_t significand;
  std::int32_t exponent;
  bool negative;

  // Compares the sign as well, so +0 and -0 differ here, although they are equal as floating-point
  // numbers.
  bool operator==(const Bits&) const = default;
};

// The finite flag is not carried over: a value that is not finite gives the same Bits as zero, so
// tests that care must ask isFinite() too.
Bits bitsOf(const Extended& value) {
  return {value.significand(), value.exponent(), value.isNegative()};
}

std::ostream& operator<<(std::ostream& out, const Bits& bits) {
  std::ostringstream hex;
  // A stream of its own keeps the hex and uppercase flags off `out`, where they would stick and
  // turn the exponent and later operands into hex. 1.0 prints as +0x8000000000000000 * 2^-63.
  hex << std::hex << std::uppercase << bits.significand;
  return out << (bits.negative ? "-" : "+") << "0x" << hex.str() << " * 2^" << bits.exponent;
}

// Quotients and products worked out by an x87 unit, so that processors
// without one check against the same bits.
TEST(ExtendedTest, QuotientsRoundTheSignificandToNearestEven) {
  // 1 / 3 shows the method: the shift is 65, and 2^65 / 3 leaves remainder 2. That is more than
  // the 1 still missing to the divisor, so the last digit goes up from A to B and the exponent is
  // -65.
  const struct {
    std::int64_t numerator, denominator;
    Bits bits;
  } cases[] = {
      {1, 3, {0xAAAAAAAAAAAAAAABu, -65, false}},
      {2, 3, {0xAAAAAAAAAAAAAAABu, -64, false}},
      {23, 40, {0x9333333333333333u, -64, false}},
      {59, 200, {0x970A3D70A3D70A3Du, -65, false}},
      {109, 200, {0x8B851EB851EB851Fu, -64, false}},
      {-1, 3, {0xAAAAAAAAAAAAAAABu, -65, true}},
      {1, -3, {0xAAAAAAAAAAAAAAABu, -65, true}},
      {-4, -2, {0x8000000000000000u, -62, false}},
      {1722, 1723, {0xFFD9F6C9C4DDADB0u, -64, false}},
      {2702241 - 1517, 1567, {0xD76FFD62D6AAE26Eu, -53, false}},
      {6442450941, 3, {0xFFFFFFFE00000000u, -33, false}},
      {1, 2147483647, {0x8000000100000002u, -94, false}},
      {-1000000007, 998244353, {0x8039A1651AFF7051u, -63, true}},
      {kMax, 3, {0xAAAAAAAAAAAAAAA9u, -2, false}},
      {kMin, 1, {0x8000000000000000u, 0, true}},
      {kMin, 7, {0x9249249249249249u, -3, true}},
      {1, kMax, {0x8000000000000001u, -126, false}},
      {kMax, kMin, {0xFFFFFFFFFFFFFFFEu, -64, true}},
      // Long divisions whose first estimate of a digit is too large.
      {12882961, 589838591671, {0xB73844E9F63F5DADu, -79, false}},
      {11, 11024980341919034, {0x8FC9E523D2BF95FEu, -113, false}},
      {7582734824977449377, 62997554177291, {0xEB16C585940F2DE1u, -47, false}},
      {401745891869232873, 417174949102368, {0xF0C0FBF9B5DF02D0u, -54, false}},
      {0, 5, {0, 0, false}},
  };
  for (const auto& c : cases) {
    const Extended value = Extended::quotient(c.numerator, c.denominator);
    EXPECT_TRUE(value.isFinite());
    EXPECT_EQ(bitsOf(value), c.bits) << c.numerator << " / " << c.denominator;
  }
}

TEST(ExtendedTest, ProductsRoundTheSignificandToNearestEven) {
  const struct {
    // Two roundings happen in each row, one in the quotient and one in the product. For 1 / 3 * 3
    // the rounded third times 3 is 2^65 + 1; the two lowest bits are dropped, their value 1 is
    // below the half of 2, and the result is exactly 1.
    std::int64_t numerator, denominator, factor;
    Bits bits;
  } cases[] = {
      {23, 40, 100, {0xE600000000000000u, -58, false}},    // exactly 57.5
      {59, 200, 100, {0xEBFFFFFFFFFFFFFFu, -59, false}},   // just below 29.5
      {109, 200, 100, {0xDA00000000000000u, -58, false}},  // exactly 54.5
      {1, 3, 3, {0x8000000000000000u, -63, false}},
      {2, 3, -100, {0x8555555555555556u, -57, true}},
      {1722, 1723, 100, {0xC7E248CDA1CD2FB2u, -57, false}},
      {5, 7, 1, {0xB6DB6DB6DB6DB6DBu, -64, false}},
      {5, 7, -1, {0xB6DB6DB6DB6DB6DBu, -64, true}},
      {1, 3, kMax, {0xAAAAAAAAAAAAAAAAu, -2, false}},
      {1, 7, 0x7FFFFFFFFFFFFFF1, {0x9249249249249238u, -3, false}},
      {kMax, 3, kMin, {0xAAAAAAAAAAAAAAA9u, 61, true}},
  };
  for (const auto& c : cases) {
    const Extended value = Extended::quotient(c.numerator, c.denominator).times(c.factor);
    EXPECT_EQ(bitsOf(value), c.bits) << c.numerator << " / " << c.denominator << " * " << c.factor;
  }
  // Only the significand is checked for a zero factor; it alone marks a zero.
  EXPECT_EQ(Extended::quotient(2, 3).times(0).significand(), 0u);
}

TEST(ExtendedTest, NearestIntegerHalvesToEven) {
  // The products show why the last bit matters: 57.5 and 54.5 are exact ties and go to the even 58
  // and 54, while 59 / 200 * 100 falls just short of 29.5 and gives 29. kMin gives nothing even
  // though the type could hold it, because the limit applies to the magnitude.
  const struct {
    Extended value;
    std::optional<std::int64_t> nearest;
  } cases[] = {
      {Extended::quotient(5, 2), 2},
      {Extended::quotient(7, 2), 4},
      {Extended::quotient(-5, 2), -2},
      {Extended::quotient(-1, 2), 0},
      {Extended::quotient(1, 2), 0},
      {Extended::quotient(3, 2), 2},
      {Extended::quotient(2, 3), 1},
      {Extended::quotient(-2, 3), -1},
      {Extended::quotient(1, 3), 0},
      {Extended::quotient(1, kMax), 0},
      {Extended::quotient(23, 40).times(100), 58},
      {Extended::quotient(59, 200).times(100), 29},
      {Extended::quotient(109, 200).times(100), 54},
      {Extended::quotient(kMax, 2), std::int64_t{1} << 62},  // 2^62 - 0.5 rounds to even
      {Extended::quotient(kMax, 1), kMax},
      {Extended::quotient(kMax, 1).times(2), std::nullopt},
      {Extended::quotient(kMin, 1), std::nullopt},
      {Extended::quotient(kMax, 3), 3074457345618258602},   // ...602.25
      {Extended::quotient(kMin, 3), -3074457345618258603},  // ...602.75 once rounded
      {Extended::quotient(1, 0), std::nullopt},
      {Extended::quotient(0, 0), std::nullopt},
      {Extended::quotient(1, 0).times(0), std::nullopt},
      {Extended(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.nearestInteger(), c.nearest) << bitsOf(c.value);
  }
}

TEST(ExtendedTest, DoublesConvertExactly) {
  const struct {
    double value;
    Bits bits;
    // Defaults to true, so just the infinities and the NaN have to spell it out.
    bool finite = true;
  } cases[] = {
      {0.1, {0xCCCCCCCCCCCCD000u, -67, false}},
      {-32768.5, {0x8000800000000000u, -48, true}},
      {1.0, {0x8000000000000000u, -63, false}},
      {std::numeric_limits<double>::max(), {0xFFFFFFFFFFFFF800u, 960, false}},
      {std::numeric_limits<double>::min(), {0x8000000000000000u, -1085, false}},
      {std::numeric_limits<double>::denorm_min(), {0x8000000000000000u, -1137, false}},
      {-0.0, {0, 0, true}},
      {std::numeric_limits<double>::infinity(), {0, 0, false}, false},
      {-std::numeric_limits<double>::infinity(), {0, 0, false}, false},
      {std::numeric_limits<double>::quiet_NaN(), {0, 0, false}, false},
  };
  for (const auto& c : cases) {
    const Extended value = Extended::fromDouble(c.value);
    EXPECT_EQ(value.isFinite(), c.finite) << c.value;
    // A value that is not finite has no meaningful bits, so for those rows the flag alone decides.
    if (c.finite) {
      EXPECT_EQ(bitsOf(value), c.bits) << c.value;
    }
  }
}

// Against the hardware's own extended format: random operands of every size,
// and products by every factor the run uses and by random ones.
TEST(ExtendedTest, MatchesTheHardwareExtendedFormat) {
  // This is not a template, so the branch not taken is still compiled and must stay valid where
  // long double has another format.
  if constexpr (std::numeric_limits<long double>::digits != 64) {
    GTEST_SKIP() << "long double here is not the x87 extended format (its significand has "
                 << std::numeric_limits<long double>::digits << " bits)";
  } else {
    // The fixed seed makes each run draw the same operands, so a failure can be repeated.
    std::mt19937_64 random(12);
    auto operand = [&random] {
      // Drawing the width first gives small numbers as much weight as large ones; plain 64-bit
      // draws would almost always be huge. Widths of 1 to 64 keep the next shift within 0 to 63.
      const int bits = static_cast<int>(random() % 64) + 1;
      const auto value = static_cast<std::int64_t>(random() >> (64 - bits));
      return (random() & 1) != 0 ? -value : value;
    };
    // Exact where this branch runs: the significand fits long double's 64 bits and ldexp changes
    // only the exponent. It ignores isFinite(), so callers must pass finite values.
    auto asHardware = [](const Extended& value) {
      const long double magnitude =
          std::ldexp(static_cast<long double>(value.significand()), value.exponent());
      return value.isNegative() ? -magnitude : magnitude;
    };
    constexpr int kDraws = 300000;
    for (int k = 0; k < kDraws && !HasFailure(); ++k) {
      const std::int64_t numerator = operand();
      const std::int64_t denominator = operand();
      // Drawn before the zero check below, so a skipped pair uses up its factor as well.
      const std::int64_t factor = k % 2 == 0 ? 100 : operand();
      // One-bit operands are often 0. Such a quotient is not finite, and asHardware would turn it
      // into 0.
      if (denominator == 0) continue;
      // Both conversions are exact with 64 significand bits, so the hardware rounds once, in the
      // division, just as quotient() does.
      const long double quotient =
          static_cast<long double>(numerator) / static_cast<long double>(denominator);
      const Extended value = Extended::quotient(numerator, denominator);
      ASSERT_EQ(asHardware(value), quotient) << numerator << " / " << denominator;
      // The hardware product starts from its already rounded quotient, matching the second
      // rounding in times().
      ASSERT_EQ(asHardware(value.times(factor)), quotient * static_cast<long double>(factor))
          << numerator << " / " << denominator << " * " << factor;
      // Follows the current rounding mode, which by default is to nearest with ties to even.
      const long double nearest = std::nearbyint(quotient);
      // From 2^63 up nearestInteger() returns nothing, and converting a long double that large to
      // std::int64_t would be undefined.
      if (std::fabs(nearest) < 0x1p63L) {
        ASSERT_EQ(value.nearestInteger(), static_cast<std::int64_t>(nearest));
      }
    }
  }
}

}  // namespace
}  // namespace tierling

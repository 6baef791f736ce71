/*
 * Checks rounding, number parsing and field editing at the edges of their ranges, on success and
 * on failure alike. Calls expected to stop the run go through failureOf, which turns a FatalError
 * into a value, so one table can hold good and failing rows and the loop goes on after a failure.
 * Rounding and parsing rows pair an input with a result and an optional error, and the result is
 * compared when no error is expected. The field tests instead work on small fixed buffers whose
 * contents are compared afterwards.
 */
#include "text/conversions.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/stage_helpers.h"

namespace tierling {
namespace {

// The error `call` stops the run with (checking the reported operation), or
// nothing when it returns normally.
template <typename Call>
std::optional<RunError> failureOf(Call call, Operation operation) {
  // The outer lambda drops whatever `call` returns, so results reach a test through a variable
  // that `call` captures by reference.
  const std::optional<FatalError> failure = testing::caughtFailure([&] { call(); });
  if (!failure) return std::nullopt;
  // An EXPECT rather than an ASSERT: gtest's fatal assertions need a function returning void, and
  // this one still has to hand the error back.
  EXPECT_EQ(failure->operation(), operation);
  return failure->error();
}

constexpr std::optional<RunError> kFine = std::nullopt;
constexpr RunError kOverflow = RunError::Overflow;
constexpr RunError kTypeMismatch = RunError::TypeMismatch;
constexpr RunError kIllegal = RunError::IllegalFunctionCall;

// A row without an error must succeed; where an error is given, `expected` is a filler that goes
// unread.
struct RoundCase {
  double value;
  std::int32_t expected;
  std::optional<RunError> error = kFine;
};

// The two range ends differ because ties go to even: -32768.5 rounds to -32768 and fits, while
// 32767.5 rounds to 32768 and overflows.
TEST(ConversionsTest, RoundToInt16HalvesToEvenAndStopsOutsideRange) {
  const RoundCase cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-0.5, 0},
      {0.5, 0},
      {1.5, 2},
      {2.4999, 2},
      {-1.6, -2},
      {32767.4, 32767},
      {-32768.5, -32768},
      {32767.5, 0, kOverflow},
      {-32769.0, 0, kOverflow},
      {1e30, 0, kOverflow},
      {std::numeric_limits<double>::infinity(), 0, kOverflow},
      {std::numeric_limits<double>::quiet_NaN(), 0, kOverflow},
  };
  for (const RoundCase& c : cases) {
    std::int16_t got = 0;
    EXPECT_EQ(failureOf([&] { got = roundToInt16(c.value); }, Operation::RoundToInt16), c.error)
        << c.value;
    if (!c.error) {
      EXPECT_EQ(got, c.expected) << c.value;
    }
  }
}

// The display's percentages sit on exact halves that only the extended format gets right.
TEST(ConversionsTest, RoundToInt16UsesExtendedPrecision) {
  // 23/40 is 57.5 percent, a tie that goes to the even 58. 59/200 would be 29.5 and tie to 30 in
  // exact arithmetic; the 29 shows that the extended product must land just below the half.
  EXPECT_EQ(roundToInt16(Extended::quotient(23, 40).times(100)), 58);
  EXPECT_EQ(roundToInt16(Extended::quotient(59, 200).times(100)), 29);
}

TEST(ConversionsTest, RoundToInt32CoversTheFullRange) {
  // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int
  // before the minus is applied.
  const RoundCase cases[] = {
      {2147483647.4, 2147483647},
      {-2147483648.5, -2147483647 - 1},
      {40000.5, 40000},
      {2147483647.5, 0, kOverflow},
      {-2147483649.0, 0, kOverflow},
      {std::numeric_limits<double>::quiet_NaN(), 0, kOverflow},
  };
  for (const RoundCase& c : cases) {
    std::int32_t got = 0;
    EXPECT_EQ(failureOf([&] { got = roundToInt32(c.value); }, Operation::RoundToInt32), c.error)
        << c.value;
    if (!c.error) {
      EXPECT_EQ(got, c.expected) << c.value;
    }
  }
}

struct ParseCase {
  std::string text;
  double expected;
  std::optional<RunError> error = kFine;
};

void expectParses(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    // No row expects -12345, so an unexpected error fails the value check below as well, even in
    // rows that expect 0.
    double got = -12345;
    EXPECT_EQ(failureOf([&] { got = parseNumber(c.text); }, Operation::ParseNumber), c.error)
        << '"' << c.text << '"';
    if (!c.error) {
      // Exact equality, with no tolerance, since the parser must give the nearest double. Negative
      // zero equals 0 here, which is what lets "-" pass: its empty mantissa is 0 and is then
      // negated.
      EXPECT_EQ(got, c.expected) << '"' << c.text << '"';
    }
  }
}

TEST(ConversionsTest, ParseNumberReadsTheDecimalNumberAtTheStart) {
  expectParses({
      {"  42", 42},
      {"\t\n42", 42},
      {"42abc", 42},
      {"12,5", 12},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {".", 0},
      {"+", 0},
      {"1 000", 1000},
      {"- 5", -5},
      {"1\t2\r3\n4", 1234},
      {".5", 0.5},
      {"-.25", -0.25},
      {"1.2.3", 1.2},
      {"007", 7},
      {"250 points", 250},
      {"2.5", 2.5},
      {"+17", 17},
      {"0.000123", 0.000123},
  });
}

// Huge exponents saturate at 100000 while being read, which still drives strtod to infinity or to
// 0. A zero mantissa keeps no digits and returns 0 before strtod, so "0E999..." does not overflow.
TEST(ConversionsTest, ParseNumberReadsExponents) {
  expectParses({
      {"1.5E2", 150},
      {"2d-1", 0.2},
      {"1e+3", 1000},
      {"3D2", 300},
      {"1E", 1},
      {"1E-", 1},
      {"1 E 2", 100},
      {"E5", 0},
      {"1E400", 0, kOverflow},
      {"-1E400", 0, kOverflow},
      {"1E-400", 0},
      {"0E999999999999999999999", 0},
      {"1E-99999999999999999999999", 0},
      {"1E99999999999999999999999", 0, kOverflow},
      {"1.7976931348623157E308", DBL_MAX},
      {"1.8E308", 0, kOverflow},
  });
}

// Digits past the 18th only move the point; the 18 kept are rounded once.
TEST(ConversionsTest, ParseNumberKeepsEighteenSignificantDigits) {
  // In the 23-digit row the five dropped digits raise the exponent by 5. In the row starting
  // 0.00000 the leading zeros lower the scale without using up any of the 18 places. In the last
  // row the final 1 lies past the 18th digit, so the value is still a tie and goes to the even
  // double.
  expectParses({
      {"123456789012345678", 123456789012345678.0},
      // 2^60 + 129: cut to 18 digits it falls below the halfway point to the next double.
      {"1152921504606847105", 1152921504606846976.0},
      // The 18th digit still counts: it lifts the value above that halfway point.
      {"1152921504606847110", 1152921504606847232.0},
      {"12345678901234567899999", 12345678901234567800000.0},
      {"0.00000123456789012345678999", 0.00000123456789012345678},
      {"9007199254740993", 9007199254740992.0},  // the tie goes to the even double
      {"9007199254740993.0000000001", 9007199254740992.0},
  });
}

// Only the first 255 characters of the number are looked at.
TEST(ConversionsTest, ParseNumberExaminesAtMost255Characters) {
  // A 300-character line: the 255th digit still counts, the rest do not.
  EXPECT_EQ(parseNumber("  " + std::string(300, '1')), parseNumber("111111111111111111E237"));
  EXPECT_EQ(parseNumber(std::string(255, ' ') + "7"), 7);  // leading blanks are outside the window
  // The 2 is the 256th character and falls outside the window; with one blank fewer, the 1 in the
  // next check is the 255th and joins the 5.
  EXPECT_EQ(parseNumber("1" + std::string(254, ' ') + "2"), 1);
  EXPECT_EQ(parseNumber("5" + std::string(253, ' ') + "1"), 51);
  // A mark past the window is never seen.
  EXPECT_EQ(parseNumber("1.5" + std::string(252, ' ') + "%"), 1.5);
}

// A point or an exponent fails the mark even when the value is whole and in range, as in "5.%" and
// "1E2%". A lone "%" passes, because no digits read as 0.
TEST(ConversionsTest, ParseNumberChecksTypeMarks) {
  expectParses({
      {"12%", 12},
      {"12 %", 12},
      {"-32768%", -32768},
      {"32767%", 32767},
      {"1.5#", 1.5},
      {"1.5!", 1.5},
      {"2E3#", 2000},
      {"12$", 12},
      {"70000&", 70000},
      {"-2147483648&", -2147483648.0},
      {"1.5%", 0, kTypeMismatch},
      {"40000%", 0, kTypeMismatch},
      {"-32769%", 0, kTypeMismatch},
      {"1E2%", 0, kTypeMismatch},
      {"5.%", 0, kTypeMismatch},
      {"2147483648&", 0, kTypeMismatch},
      {"1.0&", 0, kTypeMismatch},
      {"%", 0},
  });
}

// Values below &H10000 are taken as signed 16-bit, so &HFFFF is -1 and satisfies "%", while
// &H10000 is 65536 and does not. Overflow depends on the value, not the digit count, so leading
// zeros are harmless. Blanks are not skipped after the prefix: "&H 1" is 0.
TEST(ConversionsTest, ParseNumberReadsBasedNumbers) {
  expectParses({
      {"&HFF", 255},
      {"&hff", 255},
      {"&HFFFF", -1},
      {"&H7FFF", 32767},
      {"&H8000", -32768},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&H7FFFFFFF", 2147483647},
      {"&O17", 15},
      {"&17", 15},
      {"&o17", 15},
      {"  &H1F rest", 31},
      {"&18", 1},
      {"&H 1", 0},
      {"&", 0},
      {"&H", 0},
      {"&O9", 0},
      {"&HG", 0},
      {"&HFFFF%", -1},
      {"&HFFFFF&", 1048575},
      {"&H10000%", 0, kTypeMismatch},
      {"&H100000000", 0, kOverflow},
      {"&H0000000000FF", 255},
  });
}

TEST(ConversionsTest, FormatIntegerGivesASignPlaceThenDigits) {
  const std::pair<std::int32_t, std::string> cases[] = {
      {0, " 0"},
      {7, " 7"},
      {-7, "-7"},
      {-32768, "-32768"},
      {32767, " 32767"},
      {-2147483647 - 1, "-2147483648"},
      {2147483647, " 2147483647"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(formatInteger(value), expected);
}

TEST(ConversionsTest, TrimRemovesOnlyBlanks) {
  EXPECT_EQ(trimLeft(" 50"), "50");
  EXPECT_EQ(trimRight(" 50"), " 50");
  EXPECT_EQ(trimLeft("  a b  "), "a b  ");
  EXPECT_EQ(trimRight("  a b  "), "  a b");
  EXPECT_EQ(trimLeft("\t5"), "\t5");
  EXPECT_EQ(trimRight("5\t"), "5\t");
  EXPECT_EQ(trimLeft("   "), "");
  EXPECT_EQ(trimRight("   "), "");
}

TEST(ConversionsTest, FixedTextCutsOrPads) {
  EXPECT_EQ(fixedText("NADA ", 4), "NADA");
  EXPECT_EQ(fixedText("7", 3), "7  ");
  EXPECT_EQ(fixedText("", 2), "  ");
  EXPECT_EQ(fixedText("abc", 3), "abc");
}

TEST(ConversionsTest, OverwriteAtReplacesWhatFitsAndRefusesOutsidePositions) {
  std::array<char, 10> field{};
  const std::string before = "abcdefghij";
  // Later calls build on earlier ones unless this restores the field first.
  const auto reset = [&] { std::copy(before.begin(), before.end(), field.begin()); };
  const auto contents = [&] { return std::string(field.begin(), field.end()); };

  reset();
  // Position 9 is index 8, leaving two bytes, so the Z is dropped.
  overwriteAt(field, 9, "XYZ");
  EXPECT_EQ(contents(), "abcdefghXY");
  overwriteAt(field, 1, "12");
  EXPECT_EQ(contents(), "12cdefghXY");
  overwriteAt(field, 5, "");
  EXPECT_EQ(contents(), "12cdefghXY");

  // 11 is one past the ten-byte field. The position is checked before anything is copied, so a
  // refused call must leave the field as it was.
  for (const std::int32_t position : {11, 0, -1}) {
    reset();
    EXPECT_EQ(failureOf([&] { overwriteAt(field, position, "Q"); }, Operation::OverwriteAt),
              kIllegal)
        << position;
    EXPECT_EQ(contents(), before) << position;
  }
}

TEST(ConversionsTest, CharFromByteAcceptsOnlyBytes) {
  EXPECT_EQ(charFromByte(0), '\0');
  // Plain char may be signed, and 255 would then compare as -1.
  EXPECT_EQ(static_cast<unsigned char>(charFromByte(255)), 255);
  for (const std::int32_t n : {256, -1}) {
    EXPECT_EQ(failureOf([&] { charFromByte(n); }, Operation::CharFromByte), kIllegal) << n;
  }
}

TEST(ConversionsTest, DecodeLengthPrefixedTakesAtMostTheFieldsCapacity) {
  // One length byte and 37 bytes of text.
  std::string field(38, 'x');
  field[3] = '\0';  // zero bytes are text like any other

  field[0] = '\0';
  EXPECT_EQ(decodeLengthPrefixed(field), "");
  field[0] = 5;
  // The explicit size carries the zero byte into the expected string; without it the literal would
  // end there.
  EXPECT_EQ(decodeLengthPrefixed(field), std::string("xx\0xx", 5));
  field[0] = 37;
  EXPECT_EQ(decodeLengthPrefixed(field), field.substr(1));
  // The length byte is read as unsigned, so this is 200 and not negative; the field's end then
  // limits the text to 37 bytes.
  field[0] = static_cast<char>(200);
  EXPECT_EQ(decodeLengthPrefixed(field), field.substr(1));
  EXPECT_EQ(decodeLengthPrefixed(field).size(), 37u);
}

TEST(ConversionsTest, EncodeLengthPrefixedRefusesTextsBeyondCapacity) {
  EXPECT_EQ(encodeLengthPrefixed("", 38), std::string(1, '\0'));
  // The literal is split because a hex escape takes in the hex digits that follow, and the E would
  // become part of it.
  EXPECT_EQ(encodeLengthPrefixed("Elite", 38),
            "\x05"
            "Elite");
  const std::string full(37, 'n');
  // 0x25 is 37, the longest text that fits beside the length byte.
  EXPECT_EQ(encodeLengthPrefixed(full, 38), "\x25" + full);
  EXPECT_EQ(decodeLengthPrefixed(encodeLengthPrefixed(full, 38)), full);

  const auto encodeFailure = [](const std::string& text, std::size_t size) {
    return failureOf([&] { encodeLengthPrefixed(text, size); }, Operation::EncodeLengthPrefixed);
  };
  EXPECT_EQ(encodeFailure(std::string(38, 'n'), 38), kIllegal);
  // A field of size 0 has no room even for the length byte, so an empty text is refused too. It
  // needs its own check, as size minus one would wrap to a huge capacity.
  EXPECT_EQ(encodeFailure("", 0), kIllegal);
}

}  // namespace
}  // namespace tierling

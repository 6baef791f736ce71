#include "text/conversions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "base/run_error.h"

namespace tierling {

namespace {

constexpr std::size_t kMaxNumberLength = 255;  // characters examined from a number's start
constexpr std::size_t kMaxSignificantDigits = 18;
constexpr std::int64_t kExponentCeiling = 100000;  // far beyond any double, far from wrapping
constexpr std::uint64_t kLargestBasedValue = 0xFFFFFFFFu;
constexpr std::uint64_t kSixteenBitLimit = 0x10000u;
constexpr char kBlank = ' ';
constexpr std::size_t kByteValues = 256;
constexpr int kNotADigit = 99;  // above every base

template <typename Int>
Int roundTo(const Extended& value, Operation operation) {
  const std::optional<std::int64_t> rounded = value.nearestInteger();
  if (!rounded || *rounded < std::numeric_limits<Int>::min() ||
      *rounded > std::numeric_limits<Int>::max()) {
    throw FatalError(RunError::Overflow, operation);
  }
  return static_cast<Int>(*rounded);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A number's value and what a type mark after it checks.
struct NumberRead {
  double value = 0;
  bool digitsOnly = true;  // no point and no exponent
};

// Walks the characters of one number within its 255-character window.
class Cursor {
 public:
  explicit Cursor(std::string_view window) : text_(window) {}

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }
  void advance() { ++pos_; }

  // Blanks, tabs, line feeds and carriage returns vanish inside a decimal number.
  void skipInnerBlanks() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      advance();
    }
  }

  // Consumes `c` (after inner blanks) if it is next.
  bool accept(char c) {
    skipInnerBlanks();
    if (peek() != c) return false;
    advance();
    return true;
  }

  // Consumes an optional sign; true when it was a minus.
  bool acceptSign() {
    if (accept('-')) return true;
    accept('+');
    return false;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The significant digits of a mantissa and the power of ten that scales them.
struct Mantissa {
  std::string digits;      // at most 18, no leading zeros
  std::int64_t scale = 0;  // decimal exponent applied to `digits`
  bool sawPoint = false;

  void add(char digit) {
    if (digit == '0' && digits.empty()) {
      if (sawPoint) --scale;
    } else if (digits.size() < kMaxSignificantDigits) {
      digits += digit;
      if (sawPoint) --scale;
    } else if (!sawPoint) {
      ++scale;  // a digit beyond the 18th before the point still counts a place
    }
  }
};

Mantissa readMantissa(Cursor& cursor) {
  Mantissa mantissa;
  for (;;) {
    cursor.skipInnerBlanks();
    const char c = cursor.peek();
    if (isDigit(c)) {
      mantissa.add(c);
    } else if (c == '.' && !mantissa.sawPoint) {
      mantissa.sawPoint = true;
    } else {
      return mantissa;
    }
    cursor.advance();
  }
}

// The exponent after an E or D; no digits give 0, too many digits saturate.
std::int64_t readExponentDigits(Cursor& cursor) {
  const bool negative = cursor.acceptSign();
  std::int64_t exponent = 0;
  for (cursor.skipInnerBlanks(); isDigit(cursor.peek()); cursor.skipInnerBlanks()) {
    exponent = std::min(exponent * 10 + (cursor.peek() - '0'), kExponentCeiling);
    cursor.advance();
  }
  return negative ? -exponent : exponent;
}

bool acceptExponentLetter(Cursor& cursor) {
  cursor.skipInnerBlanks();
  const char c = cursor.peek();
  if (c != 'E' && c != 'e' && c != 'D' && c != 'd') return false;
  cursor.advance();
  return true;
}

// Rounds digits * 10^exponent to the nearest double; built without a decimal
// point, so the conversion cannot depend on the locale.
double toDouble(const std::string& digits, std::int64_t exponent) {
  if (digits.empty()) return 0;
  const std::string text = digits + "e" + std::to_string(exponent);
  const double value = std::strtod(text.c_str(), nullptr);
  if (std::isinf(value)) throw FatalError(RunError::Overflow, Operation::ParseNumber);
  return value;  // below the smallest double strtod already gives 0
}

NumberRead readDecimal(Cursor& cursor) {
  const bool negative = cursor.acceptSign();
  Mantissa mantissa = readMantissa(cursor);
  std::int64_t exponent = 0;
  const bool hasExponent = acceptExponentLetter(cursor);
  if (hasExponent) exponent = readExponentDigits(cursor);
  const double magnitude = toDouble(mantissa.digits, exponent + mantissa.scale);
  cursor.skipInnerBlanks();  // blanks before a type mark
  return {negative ? -magnitude : magnitude, !mantissa.sawPoint && !hasExponent};
}

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return kNotADigit;
}

// The base chosen by the letter after the ampersand, consuming that letter.
int readBase(Cursor& cursor) {
  const char c = cursor.peek();
  if (c == 'H' || c == 'h') {
    cursor.advance();
    return 16;
  }
  if (c == 'O' || c == 'o') cursor.advance();
  return 8;
}

// &H.., &O.. or &<octal digits>, the ampersand already consumed. A prefix
// without a digit of its base reads as 0; digits beyond 32 bits are "Overflow".
NumberRead readBased(Cursor& cursor) {
  const int base = readBase(cursor);
  std::uint64_t value = 0;
  for (; digitValue(cursor.peek()) < base; cursor.advance()) {
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digitValue(cursor.peek()));
    if (value > kLargestBasedValue) throw FatalError(RunError::Overflow, Operation::ParseNumber);
  }
  if (value < kSixteenBitLimit) {
    return {static_cast<double>(static_cast<std::int16_t>(value)), true};
  }
  return {static_cast<double>(static_cast<std::int32_t>(value)), true};
}

NumberRead readNumber(Cursor& cursor) {
  if (cursor.peek() != '&') return readDecimal(cursor);
  cursor.advance();
  return readBased(cursor);
}

bool fits16(double v) { return v >= -32768.0 && v <= 32767.0; }
bool fits32(double v) { return v >= -2147483648.0 && v <= 2147483647.0; }

// "%" and "&" demand a number of digits only that fits the mark's integer type.
void checkTypeMark(char mark, const NumberRead& number) {
  const bool ok = (mark == '%') ? fits16(number.value) : fits32(number.value);
  if (!number.digitsOnly || !ok) throw FatalError(RunError::TypeMismatch, Operation::ParseNumber);
}

std::size_t skipLeadingBlanks(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n')) ++pos;
  return pos;
}

}  // namespace

std::int16_t roundToInt16(const Extended& value) {
  return roundTo<std::int16_t>(value, Operation::RoundToInt16);
}

std::int16_t roundToInt16(double value) { return roundToInt16(Extended::fromDouble(value)); }

std::int32_t roundToInt32(const Extended& value) {
  return roundTo<std::int32_t>(value, Operation::RoundToInt32);
}

std::int32_t roundToInt32(double value) { return roundToInt32(Extended::fromDouble(value)); }

// The 255-character window covers the number and its type mark.
double parseNumber(std::string_view text) {
  Cursor cursor(text.substr(skipLeadingBlanks(text)).substr(0, kMaxNumberLength));
  const NumberRead number = readNumber(cursor);
  const char mark = cursor.peek();
  if (mark == '%' || mark == '&') checkTypeMark(mark, number);
  return number.value;
}

std::string formatInteger(std::int32_t value) {
  return value < 0 ? std::to_string(value) : kBlank + std::to_string(value);
}

std::string trimLeft(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlank);
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string trimRight(std::string_view text) {
  const std::size_t last = text.find_last_not_of(kBlank);
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string fixedText(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, kBlank);
  return field;
}

void overwriteAt(std::span<char> field, std::int32_t position, std::string_view text) {
  if (position < 1 || static_cast<std::size_t>(position) > field.size()) {
    throw FatalError(RunError::IllegalFunctionCall, Operation::OverwriteAt);
  }
  const std::size_t start = static_cast<std::size_t>(position) - 1;
  const std::size_t count = std::min(text.size(), field.size() - start);
  std::copy_n(text.begin(), count, field.begin() + static_cast<std::ptrdiff_t>(start));
}

char charFromByte(std::int32_t n) {
  if (n < 0 || n > 255) throw FatalError(RunError::IllegalFunctionCall, Operation::CharFromByte);
  return static_cast<char>(static_cast<unsigned char>(n));
}

std::string decodeLengthPrefixed(std::string_view field) {
  if (field.empty()) return {};
  const std::size_t length = static_cast<unsigned char>(field.front());
  return std::string(field.substr(1, length));  // substr stops at the field's end
}

// A text longer than the field's capacity is refused, never cut.
std::string encodeLengthPrefixed(std::string_view text, std::size_t fieldSize) {
  if (fieldSize == 0 || text.size() > fieldSize - 1) {
    throw FatalError(RunError::IllegalFunctionCall, Operation::EncodeLengthPrefixed);
  }
  // Clamped only to keep the conversion exact; charFromByte refuses anything above 255.
  const std::size_t length = std::min<std::size_t>(text.size(), kByteValues);
  return charFromByte(static_cast<std::int32_t>(length)) + std::string(text);
}

std::string shownUserName(std::string_view userName) {
  std::string shown(userName);
  for (char& byte : shown) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 32 || value == 127) byte = '?';
  }
  return shown;
}

}  // namespace tierling

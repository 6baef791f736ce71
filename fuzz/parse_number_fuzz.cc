// parseNumber over any bytes: a finite double or "Overflow" / "Type mismatch",
// the same outcome whatever follows where the number ended, and strtod's value
// for plain decimal and &H texts. Then a whole run with the bytes as a rank's
// level and minimum (or, split at the board separator, as TIERLING.CFG and USERS.DAT).

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/run_error.h"
#include "fuzz_board.h"
#include "text/conversions.h"

namespace tierling::testing {
namespace {

// The characters parseNumber looks at: the window after the leading blanks.
constexpr std::size_t kWindow = 255;
constexpr std::size_t kMostPlainDigits = 18;

struct Outcome {
  std::optional<double> value;
  RunError error = RunError::IllegalFunctionCall;

  bool operator==(const Outcome& other) const {
    if (value.has_value() != other.value.has_value()) return false;
    if (!value) return error == other.error;
    return *value == *other.value && std::signbit(*value) == std::signbit(*other.value);
  }
};

Outcome parse(std::string_view text) {
  try {
    const double value = parseNumber(text);
    expect(std::isfinite(value), "parseNumber gives a finite value");
    return {value};
  } catch (const FatalError& failure) {
    expect(failure.error() == RunError::Overflow || failure.error() == RunError::TypeMismatch,
           "parseNumber fails only with Overflow or Type mismatch");
    return {std::nullopt, failure.error()};
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An optional minus, digits with at most one point (at most 18 digits in all,
// at least one), and an optional E with an optional sign and 1 to 3 digits:
// a text strtod reads the same way.
bool isPlainDecimal(std::string_view text) {
  std::size_t k = (!text.empty() && text[0] == '-') ? 1 : 0;
  std::size_t digits = 0;
  bool point = false;
  for (; k < text.size(); ++k) {
    if (isDigit(text[k])) {
      ++digits;
    } else if (text[k] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0 || digits > kMostPlainDigits) return false;
  if (k == text.size()) return true;
  if (text[k] != 'E' && text[k] != 'e') return false;
  ++k;
  if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
  const std::size_t exponentStart = k;
  while (k < text.size() && isDigit(text[k])) ++k;
  return k == text.size() && k > exponentStart && k - exponentStart <= 3;
}

void checkPlainDecimal(std::string_view text, const Outcome& outcome) {
  const std::string copy(text);
  const double expected = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(expected)) {
    expect(!outcome.value && outcome.error == RunError::Overflow, "beyond a double is Overflow");
  } else {
    expect(outcome == Outcome{expected}, "a plain decimal text reads as strtod reads it");
  }
}

// &H and 1 to 8 hexadecimal digits: 16 bits signed below 65536, else 32 bits.
void checkHexadecimal(std::string_view text, const Outcome& outcome) {
  if (text.size() < 3 || text.size() > 10 || text[0] != '&' || (text[1] != 'H' && text[1] != 'h')) {
    return;
  }
  for (const char c : text.substr(2)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return;
  }
  const std::uint32_t bits =
      static_cast<std::uint32_t>(std::strtoul(std::string(text.substr(2)).c_str(), nullptr, 16));
  const double expected =
      bits < 0x10000u ? static_cast<std::int16_t>(bits) : static_cast<std::int32_t>(bits);
  expect(outcome == Outcome{expected}, "a hexadecimal number reads as its 16 or 32 bits");
}

// The text up to its first line end or end-of-file mark: one configuration line.
std::string_view firstLine(std::string_view text) {
  return text.substr(0, text.find_first_of(std::string_view("\r\n\x1a", 3)));
}

}  // namespace
}  // namespace tierling::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tierling::testing;
  const std::string_view text = asText(data, size);
  const Outcome outcome = parse(text);
  if (text.size() < kWindow) {
    expect(parse(std::string(text) + ",") == outcome, "what follows the number is not read");
    expect(parse(" " + std::string(text)) == outcome, "leading blanks are skipped");
  }
  if (isPlainDecimal(text)) checkPlainDecimal(text, outcome);
  checkHexadecimal(text, outcome);

  if (const auto board = splitBoardInput(text)) {
    runWholeBoard(board->configuration, board->users);
  } else {
    runWholeBoard(configurationWithNumber(firstLine(text)), smallUserFile());
  }
  return 0;
}

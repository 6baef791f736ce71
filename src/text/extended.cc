#include "text/extended.h"

#include <bit>

namespace tierling {

namespace {

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kLowHalf = 0xFFFFFFFFu;
constexpr int kDoubleFractionBits = 52;
constexpr std::uint64_t kDoubleFraction = (std::uint64_t{1} << kDoubleFractionBits) - 1;
constexpr std::uint64_t kDoubleExponentMask = 0x7FF;
constexpr std::int32_t kDoubleExponentBias = 1075;  // 1023, and the 52 fraction bits
constexpr std::int32_t kDoubleSubnormalExponent = 1 - kDoubleExponentBias;

// An unsigned 128-bit number as two 64-bit halves: 32-bit processors have no
// wider integer type.
struct Wide {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};

int bitLength(std::uint64_t value) { return 64 - std::countl_zero(value); }

std::uint64_t magnitude(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  return value < 0 ? 0 - bits : bits;
}

// The full product, from four 32 x 32-bit products.
Wide multiply(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a1 = a >> 32;
  const std::uint64_t a0 = a & kLowHalf;
  const std::uint64_t b1 = b >> 32;
  const std::uint64_t b0 = b & kLowHalf;
  const std::uint64_t low = a0 * b0;
  const std::uint64_t middleA = a1 * b0;
  const std::uint64_t middleB = a0 * b1;
  // Three numbers below 2^32: no carry is lost.
  const std::uint64_t cross = (low >> 32) + (middleA & kLowHalf) + (middleB & kLowHalf);
  return {a1 * b1 + (middleA >> 32) + (middleB >> 32) + (cross >> 32),
          (cross << 32) | (low & kLowHalf)};
}

// value * 2^shift. REQUIRES: 0 <= shift < 128 and the product below 2^128.
Wide shiftedLeft(std::uint64_t value, int shift) {
  if (shift == 0) return {0, value};
  if (shift < 64) return {value >> (64 - shift), value << shift};
  return {value << (shift - 64), 0};
}

// The next base-2^32 digit of a long division: (partial * 2^32 + next) / d,
// where d = d1 * 2^32 + d0 has its top bit set and partial < d. The estimate
// from the leading digits is at most two too large.
std::uint64_t nextDigit(std::uint64_t partial, std::uint64_t next, std::uint64_t d1,
                        std::uint64_t d0) {
  std::uint64_t digit = partial / d1;
  std::uint64_t rest = partial - digit * d1;
  while (digit > kLowHalf || digit * d0 > ((rest << 32) | next)) {
    --digit;
    rest += d1;
    if (rest > kLowHalf) break;
  }
  return digit;
}

// n / d, and n mod d in `remainder`. REQUIRES: d != 0 and n.high < d, so the
// quotient fits 64 bits.
std::uint64_t divide(Wide n, std::uint64_t d, std::uint64_t& remainder) {
  const int shift = std::countl_zero(d);
  d <<= shift;
  const std::uint64_t top = shift == 0 ? n.high : (n.high << shift) | (n.low >> (64 - shift));
  const std::uint64_t low = n.low << shift;
  const std::uint64_t d1 = d >> 32;
  const std::uint64_t d0 = d & kLowHalf;
  const std::uint64_t digit1 = nextDigit(top, low >> 32, d1, d0);
  // Taken modulo 2^64; the true value lies below d.
  const std::uint64_t middle = (top << 32) + (low >> 32) - digit1 * d;
  const std::uint64_t digit0 = nextDigit(middle, low & kLowHalf, d1, d0);
  remainder = ((middle << 32) + (low & kLowHalf) - digit0 * d) >> shift;
  return (digit1 << 32) | digit0;
}

// What lies below the last kept bit, against half of that bit.
enum class Rest { BelowHalf, Half, AboveHalf };

Rest against(std::uint64_t rest, std::uint64_t half) {
  if (rest < half) return Rest::BelowHalf;
  return rest == half ? Rest::Half : Rest::AboveHalf;
}

bool roundsUp(std::uint64_t kept, Rest rest) {
  return rest == Rest::AboveHalf || (rest == Rest::Half && (kept & 1) != 0);
}

struct Rounded {
  std::uint64_t significand;
  std::int32_t exponent;
};

// A 64-bit significand with its top bit set, rounded to nearest, ties to even.
Rounded rounded(std::uint64_t significand, std::int32_t exponent, Rest rest) {
  if (!roundsUp(significand, rest)) return {significand, exponent};
  if (++significand == 0) return {kTopBit, exponent + 1};  // carried out of the top bit
  return {significand, exponent};
}

}  // namespace

Extended Extended::notFinite() {
  Extended value;
  value.finite_ = false;
  return value;
}

Extended Extended::fromDouble(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const std::uint64_t biased = (bits >> kDoubleFractionBits) & kDoubleExponentMask;
  std::uint64_t significand = bits & kDoubleFraction;
  if (biased == kDoubleExponentMask) return notFinite();
  std::int32_t exponent = kDoubleSubnormalExponent;
  if (biased != 0) {
    significand |= std::uint64_t{1} << kDoubleFractionBits;
    exponent = static_cast<std::int32_t>(biased) - kDoubleExponentBias;
  }
  if (significand == 0) return {negative, 0, 0};
  const int shift = std::countl_zero(significand);
  return {negative, significand << shift, exponent - shift};
}

Extended Extended::quotient(std::int64_t numerator, std::int64_t denominator) {
  if (denominator == 0) return notFinite();
  const bool negative = (numerator < 0) != (denominator < 0);
  if (numerator == 0) return {negative, 0, 0};
  const std::uint64_t a = magnitude(numerator);
  const std::uint64_t b = magnitude(denominator);
  const int aBits = bitLength(a);
  const int bBits = bitLength(b);
  // a * 2^shift / b lies in [2^63, 2^64); one place more when a's leading
  // bits fall below b's.
  int shift = 63 + bBits - aBits;
  if ((a << (64 - aBits)) < (b << (64 - bBits))) ++shift;
  std::uint64_t remainder = 0;
  const std::uint64_t kept = divide(shiftedLeft(a, shift), b, remainder);
  const Rounded result = rounded(kept, -shift, against(remainder, b - remainder));
  return {negative, result.significand, result.exponent};
}

Extended Extended::times(std::int64_t factor) const {
  if (!finite_) return notFinite();
  const bool negative = negative_ != (factor < 0);
  if (significand_ == 0 || factor == 0) return {negative, 0, 0};
  const Wide product = multiply(significand_, magnitude(factor));
  if (product.high == 0) return {negative, product.low, exponent_};  // a factor of 1 or -1
  // The product has 65 to 128 bits; `dropped` of them lie below the 64 kept.
  const int dropped = bitLength(product.high);
  Rounded result{};
  if (dropped == 64) {
    result = rounded(product.high, exponent_ + 64, against(product.low, kTopBit));
  } else {
    const std::uint64_t kept = (product.high << (64 - dropped)) | (product.low >> dropped);
    const std::uint64_t rest = product.low & ((std::uint64_t{1} << dropped) - 1);
    result = rounded(kept, exponent_ + dropped, against(rest, std::uint64_t{1} << (dropped - 1)));
  }
  return {negative, result.significand, result.exponent};
}

std::optional<std::int64_t> Extended::nearestInteger() const {
  if (!finite_) return std::nullopt;
  if (significand_ == 0) return 0;
  if (exponent_ >= 0) return std::nullopt;  // 2^63 or more
  if (exponent_ < -64) return 0;            // below one half
  const int places = -exponent_;            // fraction bits, 1 to 64
  const std::uint64_t half = std::uint64_t{1} << (places - 1);
  std::uint64_t whole = places == 64 ? 0 : significand_ >> places;
  const std::uint64_t fraction = places == 64 ? significand_ : significand_ & (2 * half - 1);
  if (roundsUp(whole, against(fraction, half))) ++whole;
  if (whole >= kTopBit) return std::nullopt;
  const auto value = static_cast<std::int64_t>(whole);
  return negative_ ? -value : value;
}

}  // namespace tierling

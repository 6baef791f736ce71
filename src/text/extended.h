#ifndef TIERLING_TEXT_EXTENDED_H_
#define TIERLING_TEXT_EXTENDED_H_

#include <cstdint>
#include <optional>

namespace tierling {

// A real in the x87 extended format, worked out with integers alone so that
// every processor and compiler gets the same bits: a 64-bit significand,
// every result rounded to nearest with ties to even. It covers what a run
// computes: the quotient of two integers, such a quotient times an integer,
// and the doubles that number reading yields. The exponent is wide enough for
// all of them; there is no overflow to infinity and no gradual underflow.
class Extended {
 public:
  // Zero.
  constexpr Extended() = default;

  // Exact: a double's 53 bits fit the significand. Infinities and NaNs give
  // a value that is not finite.
  static Extended fromDouble(double value);

  // numerator / denominator, rounded. A zero denominator gives a value that
  // is not finite, as the hardware's infinity or NaN would be.
  static Extended quotient(std::int64_t numerator, std::int64_t denominator);

  // This value times `factor`, rounded. A value that is not finite stays so.
  Extended times(std::int64_t factor) const;

  // The nearest integer, halves to even; nothing when the value is not
  // finite or its rounded magnitude reaches 2^63.
  std::optional<std::int64_t> nearestInteger() const;

  // The value is (negative ? -1 : 1) * significand * 2^exponent. The
  // significand has its top bit set, or is 0 for zero.
  bool isFinite() const { return finite_; }
  bool isNegative() const { return negative_; }
  std::uint64_t significand() const { return significand_; }
  std::int32_t exponent() const { return exponent_; }

 private:
  constexpr Extended(bool negative, std::uint64_t significand, std::int32_t exponent)
      : negative_(negative), significand_(significand), exponent_(exponent) {}
  static Extended notFinite();

  bool finite_ = true;
  bool negative_ = false;
  std::uint64_t significand_ = 0;
  std::int32_t exponent_ = 0;
};

}  // namespace tierling

#endif  // TIERLING_TEXT_EXTENDED_H_

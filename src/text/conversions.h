#ifndef TIERLING_TEXT_CONVERSIONS_H_
#define TIERLING_TEXT_CONVERSIONS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "text/extended.h"

namespace tierling {

// Nearest integer, halves to even; "Overflow" outside the target range or
// for a value that is not finite. Quotients and percentages come as extended
// reals, configuration numbers as the doubles parseNumber gives.
std::int16_t roundToInt16(const Extended& value);
std::int16_t roundToInt16(double value);
std::int32_t roundToInt32(const Extended& value);
std::int32_t roundToInt32(double value);

// The number at the start of a configuration line; the rest is ignored.
// "Overflow" beyond the largest double, "Type mismatch" for a "%" or "&"
// mark the number does not satisfy. Of the based forms (&H.., &O.., &..), a
// prefix without a digit of its base reads as 0 and digits beyond 32 bits are
// "Overflow".
double parseNumber(std::string_view text);

// A minus sign or one blank, then the decimal digits.
std::string formatInteger(std::int32_t value);

// Only byte 32 counts as a blank.
std::string trimLeft(std::string_view text);
std::string trimRight(std::string_view text);

// `text` cut or padded with blanks to exactly `width` bytes.
std::string fixedText(std::string_view text, std::size_t width);

// Replaces the field's bytes from 1-based `position` on with as much of
// `text` as fits; "Illegal function call" for a position outside the field.
void overwriteAt(std::span<char> field, std::int32_t position, std::string_view text);

// The byte n; "Illegal function call" outside 0..255.
char charFromByte(std::int32_t n);

// The text of a length-prefixed field of field.size() bytes.
std::string decodeLengthPrefixed(std::string_view field);

// The length byte followed by the text, ready to be written at the start of
// a field of `fieldSize` bytes; "Illegal function call" when the text does
// not fit in the field.
std::string encodeLengthPrefixed(std::string_view text, std::size_t fieldSize);

// A user name as the log and the bulletin show it: every control byte (0-31
// and 127) becomes "?", one for one, so lengths and positions stay the same.
std::string shownUserName(std::string_view userName);

}  // namespace tierling

#endif  // TIERLING_TEXT_CONVERSIONS_H_

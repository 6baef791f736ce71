/*
 * Adds the missing carriage returns, remembering the last character so that a pair split between
 * calls stays whole.
 */
#include "platform/windows/line_ends.h"

namespace tierling {

std::string CrLfLineEnds::convert(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n' && !afterCarriageReturn_) out += '\r';
    out += c;
    afterCarriageReturn_ = c == '\r';
  }
  return out;
}

}  // namespace tierling

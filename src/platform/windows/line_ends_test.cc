#include "platform/windows/line_ends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tierling {
namespace {

std::string convertPieces(const std::vector<std::string>& pieces) {
  CrLfLineEnds lineEnds;
  std::string out;
  for (const std::string& piece : pieces) out += lineEnds.convert(piece);
  return out;
}

TEST(CrLfLineEndsTest, EveryLineEndsInCarriageReturnAndLineFeed) {
  struct Case {
    std::vector<std::string> pieces;
    std::string out;
  };
  const Case cases[] = {
      {{"Reading TIERLING.CFG file.\n"}, "Reading TIERLING.CFG file.\r\n"},
      {{"\r\nFile not found\r\n"}, "\r\nFile not found\r\n"},  // already CR LF
      {{"a\n\nb"}, "a\r\n\r\nb"},
      {{"a\r"}, "a\r"},                  // a carriage return alone stays alone
      {{"a\r", "\nb\n"}, "a\r\nb\r\n"},  // CR at the end of one write, LF at the next
      {{"a", "\n", "\n"}, "a\r\n\r\n"},
      {{"\x1b[2J\x1b[1;1H\xe2\x94\x8c"}, "\x1b[2J\x1b[1;1H\xe2\x94\x8c"},
      {{""}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(convertPieces(c.pieces), c.out) << c.out;
}

}  // namespace
}  // namespace tierling

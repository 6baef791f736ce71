#include "text/code_page_437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tierling {
namespace {

TEST(WithoutControlBytesTest, ShowsControlsAndBrokenUtf8AsQuestionMarks) {
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"printable ASCII", "bbs/data/USERS.DAT", "bbs/data/USERS.DAT"},
      {"empty", "", ""},
      {"a question mark stays", "a?b", "a?b"},
      {"C0 controls", std::string("a\0b", 3) + "\x01\t\n\r\x1b[2J\x1f", "a?b?????[2J?"},
      {"DEL",
       "a\x7f"
       "b",
       "a?b"},
      // Valid UTF-8 of printable characters, of every length.
      {"two bytes", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"U+00A0, the first after the C1 controls", "\xc2\xa0", "\xc2\xa0"},
      {"three bytes", "\xe2\x82\xac 5", "\xe2\x82\xac 5"},
      {"U+0800", "\xe0\xa0\x80", "\xe0\xa0\x80"},
      {"U+D7FF, below the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"U+E000, above them", "\xee\x80\x80", "\xee\x80\x80"},
      {"U+FFFD", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      // C1 controls in UTF-8: one "?" for the character.
      {"U+0080",
       "a\xc2\x80"
       "b",
       "a?b"},
      {"U+009B, the terminal's CSI",
       "\xc2\x9b"
       "2J",
       "?2J"},
      {"U+009F", "\xc2\x9f", "?"},
      // Raw bytes 0x80-0x9F, and other bytes outside UTF-8: one "?" each.
      {"raw CSI",
       "\x9b"
       "2J",
       "?2J"},
      {"raw bytes 0x80 and 0x9F", "\x80\x9f", "??"},
      {"a code page 437 name", "J\x81rgen", "J?rgen"},
      {"stray continuations", "\xa0\xbf", "??"},
      {"bytes that start no sequence", "\xc0\xc1\xf5\xff", "????"},
      // Overlong forms.
      {"overlong slash", "\xc0\xaf", "??"},
      {"overlong NUL", "\xc0\x80", "??"},
      {"overlong ESC", "\xc0\x9b", "??"},
      {"overlong three bytes", "\xe0\x80\xaf", "???"},
      {"overlong C1 in three bytes", "\xe0\x82\x9b", "???"},
      {"overlong four bytes", "\xf0\x80\x80\xaf", "????"},
      // Surrogates and code points above U+10FFFF.
      {"U+D800", "\xed\xa0\x80", "???"},
      {"U+DFFF", "\xed\xbf\xbf", "???"},
      {"U+110000", "\xf4\x90\x80\x80", "????"},
      {"a lead byte of U+140000", "\xf5\x80\x80\x80", "????"},
      // Sequences cut short: each byte that came is one "?", and what
      // follows is read afresh.
      {"two-byte lead at the end", "a\xc3", "a?"},
      {"three-byte lead and one continuation at the end", "\xe2\x82", "??"},
      {"four bytes cut at three", "\xf0\x9f\x98", "???"},
      {"cut by ASCII",
       "\xe2\x82"
       "A",
       "??A"},
      {"cut by a control", "\xc3\n", "??"},
      {"cut by another sequence", "\xe2\x82\xe2\x82\xac", "??\xe2\x82\xac"},
      {"cut by a C1 control", "\xe2\xc2\x9b", "??"},
  };
  for (const auto& c : cases) {
    const std::string shown = withoutControlBytes(c.text);
    EXPECT_EQ(shown, c.shown) << c.what;
    EXPECT_EQ(withoutControlBytes(shown), shown) << c.what << ", filtered again";
  }
}

// Whether `text` is well-formed UTF-8 of printable characters alone, told
// by decoding each code point from its bits.
bool printableUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto first = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (first < 0x80) {
      length = 1;
    } else if ((first & 0xE0) == 0xC0) {
      length = 2;
    } else if ((first & 0xF0) == 0xE0) {
      length = 3;
    } else if ((first & 0xF8) == 0xF0) {
      length = 4;
    }
    if (length == 0 || at + length > text.size()) return false;
    std::uint32_t code = length == 1 ? first : first & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
    at += length;
  }
  return true;
}

// Every byte pair alone, and around a character: what comes out is printable
// UTF-8, and a valid character next to broken bytes still shows.
TEST(WithoutControlBytesTest, NoBytePairGetsAControlOrBrokenUtf8Through) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string pair{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_TRUE(printableUtf8(withoutControlBytes(pair))) << a << " " << b;
      const std::string around = withoutControlBytes(pair + "\xe2\x82\xac" + pair);
      ASSERT_TRUE(printableUtf8(around)) << a << " " << b << " around a character";
      ASSERT_NE(around.find("\xe2\x82\xac"), std::string::npos) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace tierling

#ifndef TIERLING_TEXT_CODE_PAGE_437_H_
#define TIERLING_TEXT_CODE_PAGE_437_H_

#include <string>
#include <string_view>

namespace tierling {

// The Unicode character a code page 437 byte stands for on a PC screen. The
// control codes 1 to 31 and 127 give their PC glyphs, so every byte fills
// exactly one cell; byte 0 gives a blank.
char16_t glyphOfCp437(unsigned char byte);

// Appends `code` in UTF-8.
void appendUtf8(std::string& out, char16_t code);

// A code page 437 text for a terminal or a pipe: printable ASCII as it is,
// bytes 128-255 as their characters in UTF-8, and every control byte (0-31
// and 127) as "?". Each byte is one character, so columns stay as counted.
std::string cp437ToUtf8(std::string_view text);

// A host path, a name or any other text that is not the board's code page
// 437, made safe for one line of a terminal or a pipe: valid UTF-8 of a
// printable character passes as it is; a control character, whether a byte
// 0-31 or 127 or a code point U+0080 to U+009F in UTF-8 (C2 80 to C2 9F), is
// one "?"; and every byte that is not part of valid UTF-8 is one "?" of its
// own: a raw byte 0x80-0xFF out of place, an overlong form, a surrogate
// (U+D800 to U+DFFF), a code point above U+10FFFF, a sequence cut short. A
// text that has been through it comes out the same again.
std::string withoutControlBytes(std::string_view text);

}  // namespace tierling

#endif  // TIERLING_TEXT_CODE_PAGE_437_H_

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

// The text with every control byte (0-31 and 127) as "?" and every other
// byte as it is: a path or a name safe on one line of standard error.
std::string withoutControlBytes(std::string_view text);

}  // namespace tierling

#endif  // TIERLING_TEXT_CODE_PAGE_437_H_

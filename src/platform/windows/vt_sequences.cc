/*
 * Turns a stream of UTF-8 and escape sequences into calls on VtActions. feed() gathers text into a
 * run and hands it over before each complete sequence, so actions arrive in the order of the
 * bytes. The colours and any unfinished tail stay in the interpreter between calls, so one stream
 * needs one interpreter throughout.
 */
#include "platform/windows/vt_sequences.h"

#include <cstddef>

namespace tierling {
namespace {

constexpr char kEscape = '\x1b';

// The PC colour for each of the eight ANSI colours (ANSI lists red before blue).
constexpr unsigned kPcColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // a stray continuation byte stands for itself
}

// One UTF-8 character as UTF-16 (one unit, or a surrogate pair).
void appendCharacter(std::wstring& out, std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) {
    // A byte that cannot start a character becomes U+FFFD, the replacement character.
    out += static_cast<wchar_t>(lead < 0x80 ? lead : 0xFFFD);
    return;
  }
  // The mask keeps the lead byte's payload: for three bytes 0x7F >> 3 is 0x0F, so E2 94 8C gives
  // 0x250C.
  char32_t code = lead & (0x7F >> bytes.size());
  for (std::size_t k = 1; k < bytes.size(); ++k) {
    code = (code << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
  }
  if (code < 0x10000) {
    out += static_cast<wchar_t>(code);
  } else {
    // U+1F600 leaves 0xF600, which splits into D83D and DE00.
    code -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (code >> 10));
    out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
  }
}

std::vector<int> parametersOf(std::string_view body) {
  // Starts with one zero, so parameters[0] exists even for an empty body; "3;" gives 3 and 0.
  std::vector<int> parameters{0};
  for (const char c : body) {
    if (c == ';') {
      parameters.push_back(0);
    } else if (c >= '0' && c <= '9' && parameters.back() < 10000) {
      parameters.back() = parameters.back() * 10 + (c - '0');
    }
  }
  return parameters;
}

}  // namespace

void VtInterpreter::feed(std::string_view bytes, VtActions& actions) {
  std::string input = pending_ + std::string(bytes);
  pending_.clear();
  std::wstring run;
  std::size_t k = 0;
  while (k < input.size()) {
    if (input[k] == kEscape) {
      if (k + 1 >= input.size()) break;  // the rest comes with the next piece
      // An escape without a bracket is dropped together with the one byte after it.
      if (input[k + 1] != '[') {
        k += 2;
        continue;
      }
      std::size_t end = k + 2;
      while (end < input.size() && !(input[end] >= 0x40 && input[end] <= 0x7E)) ++end;
      if (end >= input.size()) break;
      // Text before the sequence must be drawn first, at the old position and in the old colours.
      if (!run.empty()) actions.text(run);
      run.clear();
      finishSequence(std::string_view(input).substr(k + 2, end - k - 2), input[end], actions);
      k = end + 1;
      continue;
    }
    const std::size_t length = utf8Length(static_cast<unsigned char>(input[k]));
    if (k + length > input.size()) break;
    appendCharacter(run, std::string_view(input).substr(k, length));
    k += length;
  }
  if (!run.empty()) actions.text(run);
  // k stands at the start of whatever was cut off, so the next call reads it again from its first
  // byte; it is at the end when nothing was.
  pending_ = input.substr(k);
}

void VtInterpreter::finishSequence(std::string_view body, char final, VtActions& actions) {
  const std::vector<int> parameters = parametersOf(body);
  switch (final) {
    case 'H':
    case 'f': {
      // A missing or zero coordinate means 1, so "ESC [ H" goes to 1,1.
      const int row = parameters[0] == 0 ? 1 : parameters[0];
      const int column = parameters.size() < 2 || parameters[1] == 0 ? 1 : parameters[1];
      actions.moveCursor(row, column);
      break;
    }
    case 'm': applyGraphics(parameters, actions); break;
    case 'J':
      if (parameters[0] == 2) actions.clearScreen();
      break;
    default: break;  // nothing else draws the screen
  }
}

void VtInterpreter::applyGraphics(const std::vector<int>& codes, VtActions& actions) {
  // Codes build on each other in order: from attribute 7, "95;45" gives 13, then 93. Unlisted
  // codes change nothing, and the result is sent once, after the last code.
  for (const int code : codes) {
    if (code == 0) {
      attribute_ = plain_;
    } else if (code >= 30 && code <= 37) {
      attribute_ = (attribute_ & 0xF0u) | kPcColourOfAnsi[code - 30];
    } else if (code >= 90 && code <= 97) {
      attribute_ = (attribute_ & 0xF0u) | kPcColourOfAnsi[code - 90] | 8u;
    } else if (code >= 40 && code <= 47) {
      attribute_ = (attribute_ & 0x0Fu) | (kPcColourOfAnsi[code - 40] << 4);
    }
  }
  actions.setAttribute(attribute_);
}

}  // namespace tierling

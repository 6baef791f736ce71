#ifndef TIERLING_PLATFORM_WINDOWS_VT_SEQUENCES_H_
#define TIERLING_PLATFORM_WINDOWS_VT_SEQUENCES_H_

#include <string>
#include <string_view>
#include <vector>

namespace tierling {

// What the console's functions are asked to do, one call per piece of the
// screen's bytes.
class VtActions {
 public:
  virtual ~VtActions() = default;

  virtual void text(std::wstring_view characters) = 0;
  // Rows and columns count from 1 within the visible window.
  virtual void moveCursor(int row, int column) = 0;
  // A console attribute: foreground in bits 0-3, background in bits 4-7,
  // both in the PC palette.
  virtual void setAttribute(unsigned attribute) = 0;
  // Every cell of the window blank in the current attribute; cursor to 1,1.
  virtual void clearScreen() = 0;
};

// Reads UTF-8 text with the sequences the screen is drawn with (cursor
// position "ESC [ row ; column H", colours "ESC [ ... m", clearing "ESC [ 2 J")
// and turns them into console actions. A sequence or a character cut between
// two pieces is kept for the next; any other sequence is dropped.
class VtInterpreter {
 public:
  // `plainAttribute` is what "ESC [ 0 m" goes back to.
  explicit VtInterpreter(unsigned plainAttribute)
      : plain_(plainAttribute), attribute_(plainAttribute) {}

  void feed(std::string_view bytes, VtActions& actions);

 private:
  void finishSequence(std::string_view body, char final, VtActions& actions);
  void applyGraphics(const std::vector<int>& codes, VtActions& actions);

  const unsigned plain_;
  unsigned attribute_;
  std::string pending_;  // an unfinished sequence or UTF-8 character
};

}  // namespace tierling

#endif  // TIERLING_PLATFORM_WINDOWS_VT_SEQUENCES_H_

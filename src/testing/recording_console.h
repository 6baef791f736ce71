#ifndef TIERLING_TESTING_RECORDING_CONSOLE_H_
#define TIERLING_TESTING_RECORDING_CONSOLE_H_

#include <array>
#include <string>

#include "platform/console.h"

namespace tierling::testing {

// One character cell: a code page 437 byte in its colours.
struct Cell {
  char ch = ' ';
  int foreground = 7;
  int background = 0;
  bool operator==(const Cell&) const = default;
};

// A console that keeps the screen in memory, 80 x 25 cells, with the cursor
// and the current colours. Characters written outside the screen are dropped
// (the cursor still moves) and counted. It counts flush() calls.
class RecordingConsole : public Console {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  // The colours a screen starts with.
  static constexpr int kStartForeground = 7;
  static constexpr int kStartBackground = 0;

  void clearScreen() override;
  void setColours(int foreground) override { foreground_ = foreground; }
  void setColours(int foreground, int background) override;
  void moveCursor(int row, int column) override;
  void writeText(std::string_view text) override;
  void endLine() override;
  void flush() override { ++flushes; }

  // REQUIRES: 1 <= row <= 25, 1 <= column <= 80.
  Cell cell(int row, int column) const;
  // The characters of a row without its trailing blanks.
  std::string rowText(int row) const;

  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }

  int flushes = 0;
  int offScreenCharacters = 0;

 private:
  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  int row_ = 1;
  int column_ = 1;
  int foreground_ = kStartForeground;
  int background_ = kStartBackground;
};

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_RECORDING_CONSOLE_H_

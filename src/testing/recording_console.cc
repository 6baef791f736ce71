/*
 * Applies console calls at once to an array of cells that tests can read back. The cursor and
 * current colours are shared state: writeText stamps its characters with what moveCursor and
 * setColours left. Nothing wraps or scrolls.
 */
#include "testing/recording_console.h"

#include <stdexcept>

namespace tierling::testing {

void RecordingConsole::clearScreen() {
  for (auto& row : cells_) row.fill(Cell{' ', foreground_, background_});
  row_ = 1;
  column_ = 1;
}

void RecordingConsole::setColours(int foreground, int background) {
  foreground_ = foreground;
  background_ = background;
}

void RecordingConsole::moveCursor(int row, int column) {
  row_ = row;
  column_ = column;
}

void RecordingConsole::writeText(std::string_view text) {
  for (char c : text) {
    // Checked for each character, since moveCursor accepts any position. "abc" written from column
    // 79 fills 79 and 80, drops the c and leaves the cursor at 82.
    if (row_ >= 1 && row_ <= kRows && column_ >= 1 && column_ <= kColumns) {
      cells_[row_ - 1][column_ - 1] = Cell{c, foreground_, background_};
    } else {
      ++offScreenCharacters;
    }
    ++column_;
  }
}

void RecordingConsole::endLine() {
  ++row_;
  column_ = 1;
}

Cell RecordingConsole::cell(int row, int column) const {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) {
    throw std::out_of_range("cell outside the screen");
  }
  return cells_[row - 1][column - 1];
}

std::string RecordingConsole::rowText(int row) const {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) text += cell(row, column).ch;
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace tierling::testing

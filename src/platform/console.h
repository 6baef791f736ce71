#ifndef TIERLING_PLATFORM_CONSOLE_H_
#define TIERLING_PLATFORM_CONSOLE_H_

#include <memory>
#include <string_view>

namespace tierling {

class Terminal;

// A text screen of 80 columns and 25 rows in the PC's 16 colours. Rows and
// columns count from 1. Text is code page 437 bytes.
class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  virtual ~Console() = default;

  // Every cell becomes a blank on the current background; cursor to 1,1.
  virtual void clearScreen() = 0;
  // Sets the foreground only; the background stays.
  virtual void setColours(int foreground) = 0;
  virtual void setColours(int foreground, int background) = 0;
  virtual void moveCursor(int row, int column) = 0;
  virtual void writeText(std::string_view text) = 0;
  // Cursor to column 1 of the next row.
  virtual void endLine() = 0;
  // Sends what has been drawn so far.
  virtual void flush() = 0;
};

// Whether the console sends colours: Off (NO_COLOR) draws the same screen,
// cursor moves and clearing included, without a single colour code.
enum class ConsoleColours { On, Off };

// A console drawn with ANSI/VT escape sequences and UTF-8 on `terminal`.
// Output is kept until flush(); drawing what the screen already shows sends nothing.
std::unique_ptr<Console> newAnsiConsole(Terminal& terminal,
                                        ConsoleColours colours = ConsoleColours::On);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_CONSOLE_H_

#ifndef TIERLING_TESTING_PTY_SCREEN_H_
#define TIERLING_TESTING_PTY_SCREEN_H_

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tierling::testing {

// One cell of an emulated terminal: a Unicode character in PC palette colours.
struct ScreenCell {
  char32_t ch = U' ';
  int foreground = -1;
  int background = -1;
  bool operator==(const ScreenCell&) const = default;
};

// What an 80 x 25 terminal shows at one moment. Rows and columns count from 1.
struct TerminalScreen {
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  // The terminal's own colour: the program set none for the cell.
  static constexpr int kDefaultColour = -1;

  // REQUIRES: 1 <= row <= 25, 1 <= column <= 80.
  const ScreenCell& cell(int row, int column) const { return cells[row - 1][column - 1]; }
  // The row's characters in UTF-8, trailing blanks cut.
  std::string rowText(int row) const;
  // True when some row holds `utf8`.
  bool shows(std::string_view utf8) const;

  std::array<std::array<ScreenCell, kColumns>, kRows> cells{};
  int cursorRow = 1;
  int cursorColumn = 1;
  bool operator==(const TerminalScreen&) const = default;
};

// The Unicode glyph of a code page 437 byte: ASCII, and the box and block
// characters the run's screen draws with; '?' for the rest.
char32_t unicodeOfCp437(unsigned char byte);

// The screen as an ANSI art file: code page 437 text with SGR colours (bold
// for the bright foregrounds), rows up to the last one that shows anything,
// each ended by CR LF.
std::string ansiArt(const TerminalScreen& screen);

// A program run on a pseudo-terminal of 80 columns and 25 rows, as at a
// sysop's terminal: its standard input, output and error are the pty, and
// everything it writes goes through a terminal emulator. Output is read in
// small steps, so writes that the pty runs together still show one by one.
class PtyProgram {
 public:
  // Starts `binary`, without arguments, in `directory`, with this process's
  // environment but TERM=xterm and no NO_COLOR, as at a sysop's terminal, and
  // then `environment` ("NAME=value" sets a variable, "NAME" unsets it).
  PtyProgram(const std::string& binary, const std::string& directory,
             const std::vector<std::string>& environment = {});
  ~PtyProgram();  // kills the program if it still runs
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  // Reads output until `done` holds for the screen, the output ends or the
  // timeout passes. Returns whether `done` held.
  bool readUntil(const std::function<bool(const TerminalScreen&)>& done,
                 std::chrono::milliseconds timeout);
  bool readUntilShown(std::string_view utf8, std::chrono::milliseconds timeout);
  // Reads whatever comes during `duration`.
  void readFor(std::chrono::milliseconds duration);
  // Reads output until the pty no longer echoes typed keys, that is until the
  // program has switched the keyboard to unechoed single keys.
  bool readUntilKeysUnechoed(std::chrono::milliseconds timeout);
  // Types `keys` on the terminal's keyboard.
  void sendKeys(std::string_view keys) const;

  // Reads the rest of the output and waits for the program to end. The exit
  // status (128 + signal for a killed program), or nothing on a timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // True once the program has ended; does not wait.
  bool hasExited();

  const TerminalScreen& screen() const { return screen_; }
  // The screen after each step of output that changed it, oldest first.
  const std::vector<TerminalScreen>& snapshots() const { return snapshots_; }
  // Every byte the program wrote.
  const std::string& output() const { return output_; }

 private:
  class Emulator;

  // Reads one step of output, waiting up to `wait`. False at the end of output.
  bool readStep(std::chrono::milliseconds wait);

  std::unique_ptr<Emulator> emulator_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool outputEnded_ = false;
  TerminalScreen screen_;
  std::vector<TerminalScreen> snapshots_;
  std::string output_;
};

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_PTY_SCREEN_H_

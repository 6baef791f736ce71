/*
 * Runs a program as the child of a pseudo-terminal and keeps the screen it draws. Each readStep
 * moves a few bytes from the pty's master side into output_ and the libvterm emulator, then reads
 * the emulator back as a TerminalScreen, which replaces screen_ and joins snapshots_ only when it
 * differs. The other reading methods and waitForExit are loops around that step, so the screen
 * advances only while a caller is inside one of them. ansiArt goes the other way and writes a
 * screen as code page 437 bytes with colour sequences.
 */
#include "testing/pty_screen.h"

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/target_program.h"

extern char** environ;

namespace tierling::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes taken from the pty at a time. Between two drawings of the screen the
// program sends a cursor move and a colour reset, well over this many bytes,
// so every finished drawing is seen before the next one starts.
constexpr std::size_t kReadStep = 8;
// Differs from kDefaultColour (-1), so a colour without a palette number is not mistaken for one
// never set. Both are negative, which is what sgr tests for.
constexpr int kUnknownColour = -2;  // a colour outside the 16 of the PC palette

// The box and block characters of the run's screen, code page 437 and Unicode.
constexpr std::pair<unsigned char, char32_t> kGlyphs[] = {
    {0xB3, U'\u2502'}, {0xBF, U'\u2510'}, {0xC0, U'\u2514'}, {0xC4, U'\u2500'}, {0xD9, U'\u2518'},
    {0xDA, U'\u250C'}, {0xDB, U'\u2588'}, {0xDD, U'\u258C'}, {0xDE, U'\u2590'},
};

unsigned char cp437OfUnicode(char32_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return static_cast<unsigned char>(ch);
  for (const auto& [byte, unicode] : kGlyphs) {
    if (unicode == ch) return byte;
  }
  return '?';
}

// Splits the code point into groups of six bits, lowest last, behind a lead byte that tells the
// length. U+2500 takes the three-byte branch and gives E2 94 80.
void appendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

// ANSI numbers its colours red first, the PC blue first; the map is its own
// inverse. 8-15 are the bright forms of 0-7 in both.
constexpr int kSwapRedBlue[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Bit 3 (bright) is kept and the low three bits are mapped: 9 becomes 8 | 4 = 12. Takes 0-15 only;
// the negative markers must be replaced first, as -1 would come out as 15.
int swapRedBlue(int colour) { return (colour & 8) | kSwapRedBlue[colour & 7]; }

// The SGR sequence that sets a cell's colours; the terminal's own colours
// count as grey on black.
std::string sgr(const ScreenCell& cell) {
  const int fg = cell.foreground < 0 ? 7 : cell.foreground;
  const int bg = cell.background < 0 ? 0 : cell.background;
  // The leading 0 resets everything, so bold from an earlier cell cannot leak into this one.
  // Foreground 12 on background 1 gives "0;1;31;44m" after the escape and bracket. A bright
  // background is written as its dark form, because 40-47 holds eight colours.
  std::string out = "\x1b[0;";
  if (fg >= 8) out += "1;";
  out += std::to_string(30 + (swapRedBlue(fg) & 7)) + ";" +
         std::to_string(40 + (swapRedBlue(bg) & 7)) + "m";
  return out;
}

// A cell shows something when it is not a blank on black.
bool showsSomething(const ScreenCell& cell) {
  return cell.ch != U' ' ||
         (cell.background != 0 && cell.background != TerminalScreen::kDefaultColour);
}

// Searches from the right edge; 0 means that the whole row is blank, which ansiArt relies on to
// find the last row.
int lastShowingColumn(const TerminalScreen& screen, int row) {
  for (int column = TerminalScreen::kColumns; column >= 1; --column) {
    if (showsSomething(screen.cell(row, column))) return column;
  }
  return 0;
}

Clock::time_point deadlineAfter(milliseconds timeout) { return Clock::now() + timeout; }

// Rounds down to whole milliseconds, so the last fraction of one counts as expired. The floor at 0
// matters because poll takes a negative timeout as waiting without end.
milliseconds remainingUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : milliseconds(0);
}

// Follows the shell's convention: a program ended by SIGKILL (9) gives 128 + 9 = 137.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// libvterm behind the pty, read back as PC palette cells.
class PtyProgram::Emulator {
 public:
  Emulator() : vt_(vterm_new(TerminalScreen::kRows, TerminalScreen::kColumns)) {
    if (vt_ == nullptr) throw std::runtime_error("vterm_new failed");
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    // The hard reset brings the screen and its state to their starting condition, and has to come
    // before any output is fed.
    vterm_screen_reset(screen_, 1);
  }
  // screen_ and state_ belong to vt_ and are freed with it.
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // A read may stop in the middle of an escape sequence or a UTF-8 character; libvterm keeps its
  // parsing state between calls, so the next piece carries on from there.
  void feed(const char* bytes, std::size_t size) { vterm_input_write(vt_, bytes, size); }

  void read(TerminalScreen& out) const {
    for (int row = 0; row < TerminalScreen::kRows; ++row) {
      for (int column = 0; column < TerminalScreen::kColumns; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        // A cell that holds no character has 0 in chars[0] and is read as a blank. Only the first
        // code point is kept, so combining marks are lost.
        out.cells[row][column] = ScreenCell{cell.chars[0] == 0 ? U' ' : cell.chars[0],
                                            pcColour(cell.fg), pcColour(cell.bg)};
      }
    }
    VTermPos cursor{};
    vterm_state_get_cursorpos(state_, &cursor);
    out.cursorRow = cursor.row + 1;
    out.cursorColumn = cursor.col + 1;
  }

 private:
  // Index colours 0-15 map directly; an RGB colour is matched against the
  // emulator's own 16-colour palette.
  int pcColour(VTermColor colour) const {
    // Tested first because the default flag stands beside the colour's RGB or index form;
    // otherwise a default colour would be matched by its value and pass for one the program chose.
    if ((colour.type & VTERM_COLOR_DEFAULT_MASK) != 0) return TerminalScreen::kDefaultColour;
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
      // The emulator's index is in ANSI order, so index 1 (red) is returned as PC colour 4.
      return colour.indexed.idx < 16 ? swapRedBlue(colour.indexed.idx) : kUnknownColour;
    }
    for (int index = 0; index < 16; ++index) {
      VTermColor entry;
      vterm_state_get_palette_color(state_, index, &entry);
      // Both sides must be in RGB form for the comparison, which is exact: a shade that is merely
      // close ends as kUnknownColour.
      vterm_state_convert_color_to_rgb(state_, &entry);
      if (entry.rgb.red == colour.rgb.red && entry.rgb.green == colour.rgb.green &&
          entry.rgb.blue == colour.rgb.blue) {
        return swapRedBlue(index);
      }
    }
    return kUnknownColour;
  }

  VTerm* vt_;
  VTermScreen* screen_;
  VTermState* state_;
};

std::string TerminalScreen::rowText(int row) const {
  std::string text;
  for (const ScreenCell& cell : cells[row - 1]) appendUtf8(text, cell.ch);
  // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is empty.
  // Cutting at a byte position is sound here because a blank is a single byte in UTF-8.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Searches row by row, so text that runs over from one row to the next is not found, nor are
// blanks at a row's end, which rowText has cut.
bool TerminalScreen::shows(std::string_view utf8) const {
  for (int row = 1; row <= kRows; ++row) {
    if (rowText(row).find(utf8) != std::string::npos) return true;
  }
  return false;
}

char32_t unicodeOfCp437(unsigned char byte) {
  if (byte >= 0x20 && byte < 0x7F) return byte;
  for (const auto& [cp437, unicode] : kGlyphs) {
    if (cp437 == byte) return unicode;
  }
  return U'?';
}

std::string ansiArt(const TerminalScreen& screen) {
  int lastRow = 0;
  for (int row = 1; row <= TerminalScreen::kRows; ++row) {
    if (lastShowingColumn(screen, row) > 0) lastRow = row;
  }
  std::string out;
  // The sequence last written. It starts empty, so the first cell always sets its colours, and
  // after that only a change of colours costs bytes, even across rows.
  std::string colours;
  for (int row = 1; row <= lastRow; ++row) {
    const int end = lastShowingColumn(screen, row);
    for (int column = 1; column <= end; ++column) {
      const ScreenCell& cell = screen.cell(row, column);
      const std::string wanted = sgr(cell);
      if (wanted != colours) out += colours = wanted;
      out += static_cast<char>(cp437OfUnicode(cell.ch));
    }
    // A full row wraps by itself.
    if (end < TerminalScreen::kColumns) out += "\r\n";
  }
  return out + "\x1b[0m";
}

namespace {

// This process's environment with `settings` applied, in the order given.
std::vector<std::string> environmentWith(const std::vector<std::string>& settings) {
  const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  for (const std::string& setting : settings) {
    std::erase_if(environment,
                  [&](const std::string& entry) { return nameOf(entry) == nameOf(setting); });
    if (setting.find('=') != std::string::npos) environment.push_back(setting);
  }
  return environment;
}

}  // namespace

PtyProgram::PtyProgram(const std::string& binary, const std::string& directory,
                       const std::vector<std::string>& environment)
    : emulator_(std::make_unique<Emulator>()) {
  // Makes the emulator's starting screen the one that readStep compares with, so the first
  // snapshot is a real change.
  emulator_->read(screen_);
  // Made before the fork: the child only execs.
  std::vector<std::string> settings = {"TERM=xterm", "NO_COLOR"};
  // The caller's settings come after the two defaults and so can override them.
  settings.insert(settings.end(), environment.begin(), environment.end());
  std::vector<std::string> variables = environmentWith(settings);
  // envp, and argv below, point into the strings of variables and command. Those vectors must not
  // change or go away before the exec, and both pointer lists need the closing null.
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  winsize size{};
  size.ws_row = TerminalScreen::kRows;
  size.ws_col = TerminalScreen::kColumns;
  std::vector<std::string> command = targetCommand(binary);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  // The child leaves through _exit on failure, never by a return or an exception, so it does not
  // run the parent's exit handlers or flush its copied buffers. The codes 126 (no such directory
  // to enter) and 127 (program not started) reach the test as the exit status.
  if (pid_ == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

PtyProgram::~PtyProgram() {
  // hasExited comes first because it also collects a child that has ended; after that the process
  // number may belong to another process and must not be signalled. SIGKILL cannot be caught, so
  // the blocking wait ends, and it leaves no zombie.
  if (pid_ > 0 && !hasExited()) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) close(master_);
}

// True means that reading may go on, not that anything arrived: a timeout or an interrupted call
// returns true as well. Once false, it stays false and returns at once without waiting, so callers
// must pause by themselves.
bool PtyProgram::readStep(milliseconds wait) {
  if (outputEnded_) return false;
  pollfd poller{master_, POLLIN, 0};
  const int ready = poll(&poller, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return true;  // nothing yet (or EINTR): try again
  char bytes[kReadStep];
  const ssize_t got = read(master_, bytes, sizeof bytes);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) {  // EIO: the program has closed the terminal
    outputEnded_ = true;
    return false;
  }
  output_.append(bytes, static_cast<std::size_t>(got));
  emulator_->feed(bytes, static_cast<std::size_t>(got));
  TerminalScreen next;
  emulator_->read(next);
  // The comparison takes in the cursor position, so a bare cursor move also makes a snapshot.
  if (!(next == screen_)) {
    screen_ = next;
    snapshots_.push_back(next);
  }
  return true;
}

// Tests `done` before the first read and after each step, so it stops at the first screen that
// satisfies it and leaves later output unread in the pty. `done` can be called several times on
// the same screen.
bool PtyProgram::readUntil(const std::function<bool(const TerminalScreen&)>& done,
                           milliseconds timeout) {
  const Clock::time_point deadline = deadlineAfter(timeout);
  while (!done(screen_)) {
    const milliseconds left = remainingUntil(deadline);
    if (left.count() == 0 || !readStep(left)) return done(screen_);
  }
  return true;
}

bool PtyProgram::readUntilShown(std::string_view utf8, milliseconds timeout) {
  return readUntil([utf8](const TerminalScreen& screen) { return screen.shows(utf8); }, timeout);
}

void PtyProgram::readFor(milliseconds duration) {
  const Clock::time_point deadline = deadlineAfter(duration);
  for (milliseconds left = duration; left.count() > 0; left = remainingUntil(deadline)) {
    // After the end of output readStep no longer waits, so the rest of the time is slept away and
    // the call still lasts for `duration`.
    if (!readStep(left)) std::this_thread::sleep_for(left);
  }
}

bool PtyProgram::readUntilKeysUnechoed(milliseconds timeout) {
  const Clock::time_point deadline = deadlineAfter(timeout);
  for (;;) {
    termios mode{};
    // The master side reports the same terminal modes that the program sets on its own side.
    if (tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ECHO) == 0) return true;
    if (remainingUntil(deadline).count() == 0) return false;
    // A change of mode sends no output that could wake poll, hence the short steps of 1 ms.
    // Reading goes on meanwhile, so that a program with much to write does not block before it
    // reaches the change.
    if (!readStep(milliseconds(1))) std::this_thread::sleep_for(milliseconds(1));
  }
}

void PtyProgram::sendKeys(std::string_view keys) const {
  while (!keys.empty()) {
    // The pty may take only part of the keys: if 2 of "abc" are written, the next round sends "c".
    const ssize_t written = write(master_, keys.data(), keys.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error("cannot type on the pty");
    keys.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Output is drained first, because a program blocked on a full pty would never end. The end of
// output and the end of the process are separate events, so a second loop waits for the latter
// under the same deadline. It asks hasExited before the clock, so a program that has ended is
// reported even if draining used up the time.
std::optional<int> PtyProgram::waitForExit(milliseconds timeout) {
  const Clock::time_point deadline = deadlineAfter(timeout);
  while (!outputEnded_ && remainingUntil(deadline).count() > 0) readStep(remainingUntil(deadline));
  while (!hasExited() && remainingUntil(deadline).count() > 0) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  return status_;
}

// waitpid hands out a child's status only once, so it is kept in status_ and later calls answer
// from there.
bool PtyProgram::hasExited() {
  if (status_) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = decodeStatus(status);
  return true;
}

}  // namespace tierling::testing

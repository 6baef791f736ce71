#ifndef TIERLING_PLATFORM_TERMINAL_H_
#define TIERLING_PLATFORM_TERMINAL_H_

#include <memory>
#include <string_view>

namespace tierling {

// Standard output, standard error and the keyboard behind standard input.
class Terminal {
 public:
  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  virtual ~Terminal() = default;

  // Writes all the bytes to standard output at once. A failing standard
  // output is ignored: the board's files matter, the screen does not.
  virtual void write(std::string_view bytes) = 0;
  // The same for standard error, which stays apart from the screen: a line
  // there reaches the sysop (or cron's mail) with standard output redirected.
  virtual void writeError(std::string_view bytes) = 0;
  virtual bool outputIsTerminal() = 0;
  // True when standard input and standard output are both the terminal.
  virtual bool isConsole() = 0;
  // After a short pause, discards keys already typed, then waits for one key
  // press without echoing it; the break key (Ctrl-C) counts as a key and
  // does not interrupt. The terminal's mode is restored afterwards.
  virtual void waitForKey() = 0;
};

}  // namespace tierling

#endif  // TIERLING_PLATFORM_TERMINAL_H_

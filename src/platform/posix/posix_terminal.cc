#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "platform/terminal.h"

namespace tierling {
namespace {

constexpr long kKeyPauseNanoseconds = 300L * 1000 * 1000;

// Standard input without line editing, echo and signal keys while it lives,
// so that Ctrl-C arrives as a key like any other; the previous mode comes
// back however the wait ends. Does nothing when standard input is not a
// terminal.
class RawKeyboard {
 public:
  RawKeyboard() : active_(tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!active_) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~RawKeyboard() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawKeyboard(const RawKeyboard&) = delete;
  RawKeyboard& operator=(const RawKeyboard&) = delete;

 private:
  termios saved_{};
  const bool active_;
};

void pause(long nanoseconds) {
  timespec left{0, nanoseconds};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Writes all of `bytes` to `fd`, giving up quietly where it fails: the
// screen is not worth failing the run for.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Standard output, standard error and the keyboard of the process.
class PosixTerminal : public Terminal {
 public:
  void write(std::string_view bytes) override { writeAll(STDOUT_FILENO, bytes); }
  void writeError(std::string_view bytes) override { writeAll(STDERR_FILENO, bytes); }

  bool outputIsTerminal() override { return isatty(STDOUT_FILENO) == 1; }
  bool isConsole() override { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

  void waitForKey() override {
    RawKeyboard keyboard;
    pause(kKeyPauseNanoseconds);
    tcflush(STDIN_FILENO, TCIFLUSH);
    char key = 0;
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
  }
};

}  // namespace

void holdStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

void ignoreClosedPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool standardOutputWasClosed() { return errno == EPIPE; }

const char* terminalType() { return std::getenv("TERM"); }

std::string manualReference(std::string_view program) { return "man " + std::string(program); }

std::unique_ptr<Terminal> newSystemTerminal() { return std::make_unique<PosixTerminal>(); }

}  // namespace tierling

/*
 * Runs the system terminal with a file, or a pipe that has lost its other end, in place of a
 * standard stream, so that output and the key wait can be tested without a real terminal. Each
 * test holds a Redirect in an inner scope, and the descriptors are closed and the file compared
 * once the usual stream is back.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/break_guard.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "testing/scratch_dir.h"

namespace tierling {
namespace {

// Puts `fd` in place of standard input or output while it lives.
class Redirect {
 public:
  // saved_ is duplicated before the body's dup2 replaces the target. The flush sends text already
  // buffered to the old output, not to `fd`.
  Redirect(int target, int fd) : target_(target), saved_(dup(target)) {
    std::fflush(stdout);
    dup2(fd, target);
  }
  ~Redirect() {
    std::fflush(stdout);
    dup2(saved_, target_);
    close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  const int target_;
  const int saved_;
};

TEST(PosixTerminal, WritesEveryByteToARedirectedOutput) {
  testing::ScratchDir dir;
  std::string bytes;
  for (int k = 0; k < 300000; ++k) bytes += static_cast<char>('a' + k % 26);
  const int fd = open(dir.at("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::unique_ptr<Terminal> terminal = newSystemTerminal();
  {
    Redirect output(STDOUT_FILENO, fd);
    terminal->write(bytes);
    EXPECT_FALSE(terminal->outputIsTerminal());
    EXPECT_FALSE(terminal->isConsole());
  }
  close(fd);
  EXPECT_EQ(dir.readFile("out"), bytes);
}

TEST(PosixTerminal, AClosedOutputIsIgnored) {
  BreakGuard guard;  // as in a run: a closed pipe does not end the program
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // With the only reader gone before the write, the write meets a broken pipe.
  close(pipeFds[0]);
  std::unique_ptr<Terminal> terminal = newSystemTerminal();
  {
    Redirect output(STDOUT_FILENO, pipeFds[1]);
    terminal->write("nobody reads this");
  }
  close(pipeFds[1]);
}

TEST(PosixTerminal, KeyWaitPausesAndEndsAtEndOfInput) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // No writer is left, so a read meets end of input at once and the 250 ms must come from the
  // pause.
  close(pipeFds[1]);
  std::unique_ptr<Terminal> terminal = newSystemTerminal();
  const auto start = std::chrono::steady_clock::now();
  {
    Redirect input(STDIN_FILENO, pipeFds[0]);
    terminal->waitForKey();
  }
  close(pipeFds[0]);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace tierling

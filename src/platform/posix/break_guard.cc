#include "platform/break_guard.h"

#include <signal.h>

namespace tierling {

// SIGINT (the break key), SIGXFSZ (a file-size limit) and SIGPIPE (a closed
// standard output) as they were before the guard.
struct BreakGuard::Saved {
  struct sigaction interrupt {};
  struct sigaction fileSize {};
  struct sigaction pipe {};
};

namespace {

void ignoreSignal(int signal, struct sigaction& previous) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal, &ignore, &previous);
}

}  // namespace

BreakGuard::BreakGuard() : saved_(std::make_unique<Saved>()) {
  ignoreSignal(SIGINT, saved_->interrupt);
  ignoreSignal(SIGXFSZ, saved_->fileSize);
  ignoreSignal(SIGPIPE, saved_->pipe);
}

BreakGuard::~BreakGuard() {
  sigaction(SIGPIPE, &saved_->pipe, nullptr);
  sigaction(SIGXFSZ, &saved_->fileSize, nullptr);
  sigaction(SIGINT, &saved_->interrupt, nullptr);
}

}  // namespace tierling

/*
 * Ignores three signals while a guard lives and puts the earlier actions back in reverse order.
 * With SIGXFSZ or SIGPIPE ignored, the write fails with an error and the process goes on.
 */
#include "platform/break_guard.h"

namespace tierling {
namespace {

void ignoreSignal(int signal, struct sigaction& previous) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal, &ignore, &previous);
}

}  // namespace

BreakGuard::BreakGuard() {
  ignoreSignal(SIGINT, oldInterrupt_);
  ignoreSignal(SIGXFSZ, oldFileSize_);
  ignoreSignal(SIGPIPE, oldPipe_);
}

BreakGuard::~BreakGuard() {
  sigaction(SIGPIPE, &oldPipe_, nullptr);
  sigaction(SIGXFSZ, &oldFileSize_, nullptr);
  sigaction(SIGINT, &oldInterrupt_, nullptr);
}

}  // namespace tierling

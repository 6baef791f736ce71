/*
 * Puts a counting handler on the three signals first, so that a guard that restored the default
 * action instead of the previous one would be noticed. The test's own saved actions go back at the
 * end.
 */
#include "platform/break_guard.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace tierling {
namespace {

volatile sig_atomic_t breaksSeen = 0;
void countBreak(int) { breaksSeen = breaksSeen + 1; }

using Handler = void (*)(int);

Handler handlerOf(int signal) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

TEST(BreakGuard, IgnoresTheSignalsWhileItLivesAndRestoresThemAfter) {
  const int signals[] = {SIGINT, SIGXFSZ, SIGPIPE};
  struct sigaction mine {};
  mine.sa_handler = countBreak;
  sigemptyset(&mine.sa_mask);
  struct sigaction saved[3]{};
  for (int k = 0; k < 3; ++k) sigaction(signals[k], &mine, &saved[k]);
  breaksSeen = 0;
  {
    BreakGuard guard;
    for (int signal : signals) EXPECT_EQ(handlerOf(signal), SIG_IGN) << signal;
    // raise returns only after a handler has run, so the count can be checked at once.
    raise(SIGINT);
    EXPECT_EQ(breaksSeen, 0);
  }
  for (int signal : signals) EXPECT_EQ(handlerOf(signal), &countBreak) << signal;
  raise(SIGINT);
  EXPECT_EQ(breaksSeen, 1);
  for (int k = 0; k < 3; ++k) sigaction(signals[k], &saved[k], nullptr);
}

}  // namespace
}  // namespace tierling

#ifndef TIERLING_PLATFORM_BREAK_GUARD_H_
#define TIERLING_PLATFORM_BREAK_GUARD_H_

#include <signal.h>

namespace tierling {

// For its lifetime, the break key (SIGINT) does not interrupt the run, a
// file-size limit (SIGXFSZ) turns into a failed write, and a closed standard
// output (SIGPIPE) does not kill the run in the middle of the user file.
// The previous dispositions come back when it ends.
class BreakGuard {
 public:
  BreakGuard();
  ~BreakGuard();
  BreakGuard(const BreakGuard&) = delete;
  BreakGuard& operator=(const BreakGuard&) = delete;

 private:
  struct sigaction oldInterrupt_ {};
  struct sigaction oldFileSize_ {};
  struct sigaction oldPipe_ {};
};

}  // namespace tierling

#endif  // TIERLING_PLATFORM_BREAK_GUARD_H_

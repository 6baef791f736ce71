#ifndef TIERLING_PLATFORM_BREAK_GUARD_H_
#define TIERLING_PLATFORM_BREAK_GUARD_H_

#include <memory>

namespace tierling {

// For its lifetime, the break key does not interrupt the run, a file-size
// limit turns into a failed write, and a closed standard output does not kill
// the run in the middle of the user file. What was set before comes back
// when it ends.
class BreakGuard {
 public:
  BreakGuard();
  ~BreakGuard();
  BreakGuard(const BreakGuard&) = delete;
  BreakGuard& operator=(const BreakGuard&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace tierling

#endif  // TIERLING_PLATFORM_BREAK_GUARD_H_

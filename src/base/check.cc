/*
 * Prints the failed condition with its place, then aborts without unwinding, so no destructors
 * run.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace tierling {

void failCheck(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "tierling: internal error at %s:%d: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tierling

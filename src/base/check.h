#ifndef TIERLING_BASE_CHECK_H_
#define TIERLING_BASE_CHECK_H_

namespace tierling {

// Stops the program at once with "tierling: internal error at file:line:
// condition" on standard error. Only for a programmer's error, never for
// anything the board's files or the configuration can bring about.
[[noreturn]] void failCheck(const char* file, int line, const char* condition);

}  // namespace tierling

// Holds in every build, release builds included (unlike assert).
#define TIERLING_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::tierling::failCheck(__FILE__, __LINE__, #condition))

#endif  // TIERLING_BASE_CHECK_H_

// STUB: to be written.
#include "platform/break_guard.h"
namespace tierling {
BreakGuard::BreakGuard() {}
BreakGuard::~BreakGuard() {}
}  // namespace tierling

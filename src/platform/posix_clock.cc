// STUB: to be written.
#include "platform/clock.h"
#include <cstdlib>
namespace tierling {
std::unique_ptr<Clock> newSystemClock() { std::abort(); }
}  // namespace tierling

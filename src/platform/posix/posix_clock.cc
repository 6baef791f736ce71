#include <time.h>

#include "platform/clock.h"
#include "platform/system.h"

namespace tierling {
namespace {

constexpr long kNanosecondsPerHundredth = 10L * 1000 * 1000;

// The system's wall clock in local time.
class SystemClock : public Clock {
 public:
  SystemClock() { tzset(); }  // localtime_r need not read the time zone itself

  ClockReading now() override {
    timespec moment{};
    clock_gettime(CLOCK_REALTIME, &moment);
    tm local{};
    ClockReading reading;
    if (localtime_r(&moment.tv_sec, &local) == nullptr) return reading;
    reading.year = local.tm_year + 1900;
    reading.month = local.tm_mon + 1;
    reading.day = local.tm_mday;
    reading.hour = local.tm_hour;
    reading.minute = local.tm_min;
    reading.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second reads as :59
    reading.hundredths = static_cast<int>(moment.tv_nsec / kNanosecondsPerHundredth);
    return reading;
  }
};

}  // namespace

std::unique_ptr<Clock> newSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace tierling

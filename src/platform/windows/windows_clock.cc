/*
 * Reads the machine's local wall-clock time into a ClockReading, behind the Clock interface.
 */
#include <windows.h>

#include "platform/clock.h"
#include "platform/system.h"

namespace tierling {
namespace {

// The system's clock in local time.
class SystemClock : public Clock {
 public:
  ClockReading now() override {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    ClockReading reading;
    reading.year = local.wYear;
    reading.month = local.wMonth;
    reading.day = local.wDay;
    reading.hour = local.wHour;
    reading.minute = local.wMinute;
    reading.second = local.wSecond;
    // Whole hundredths, cut rather than rounded: 987 milliseconds give 98 and 999 give 99, so the
    // value never reaches 100.
    reading.hundredths = local.wMilliseconds / 10;
    return reading;
  }
};

}  // namespace

std::unique_ptr<Clock> newSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace tierling

/*
 * Takes a reading between two calls of time and turns it back into a time_t, which must lie
 * between them.
 */
#include <time.h>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/system.h"

namespace tierling {
namespace {

TEST(SystemClock, ReadsTheLocalTimeOfNow) {
  std::unique_ptr<Clock> clock = newSystemClock();
  const time_t before = time(nullptr);
  const ClockReading reading = clock->now();
  const time_t after = time(nullptr);
  tm local{};
  local.tm_year = reading.year - 1900;
  local.tm_mon = reading.month - 1;
  local.tm_mday = reading.day;
  local.tm_hour = reading.hour;
  local.tm_min = reading.minute;
  local.tm_sec = reading.second;
  // A negative value makes mktime work out for itself whether summer time applies.
  local.tm_isdst = -1;
  const time_t read = mktime(&local);
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
  EXPECT_GE(reading.hundredths, 0);
  EXPECT_LE(reading.hundredths, 99);
}

}  // namespace
}  // namespace tierling

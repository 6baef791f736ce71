#ifndef TIERLING_PLATFORM_CLOCK_H_
#define TIERLING_PLATFORM_CLOCK_H_

#include <memory>

namespace tierling {

// One reading of the local date and time of day.
struct ClockReading {
  int year = 1980;
  int month = 1;       // 1..12
  int day = 1;         // 1..31
  int hour = 0;        // 0..23
  int minute = 0;      // 0..59
  int second = 0;      // 0..59
  int hundredths = 0;  // 0..99

  bool operator==(const ClockReading&) const = default;
};

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  virtual ClockReading now() = 0;
};

}  // namespace tierling

#endif  // TIERLING_PLATFORM_CLOCK_H_

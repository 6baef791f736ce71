#ifndef TIERLING_TESTING_FIXED_CLOCK_H_
#define TIERLING_TESTING_FIXED_CLOCK_H_

#include "platform/clock.h"

namespace tierling::testing {

// A clock that always reads the same moment, and counts its readings.
class FixedClock : public Clock {
 public:
  explicit FixedClock(ClockReading reading) : reading_(reading) {}
  ClockReading now() override {
    ++readings;
    return reading_;
  }
  int readings = 0;

 private:
  ClockReading reading_;
};

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_FIXED_CLOCK_H_

#ifndef TIERLING_DISPLAY_NULL_DISPLAY_H_
#define TIERLING_DISPLAY_NULL_DISPLAY_H_

#include <cstdint>

#include "display/display.h"

namespace tierling {

// Shows nothing: for the preview, whose output is its text alone, and for a
// quiet run (tierling --quiet).
class NullDisplay final : public Display {
 public:
  void showBanner() override {}
  void showStatusLine(StatusLine) override {}
  void drawBar(int, std::int16_t) override {}
  void completeBar(int) override {}
  void showClosingLine() override {}
  void flush() override {}
};

}  // namespace tierling

#endif  // TIERLING_DISPLAY_NULL_DISPLAY_H_

#ifndef TIERLING_TESTING_RECORDING_DISPLAY_H_
#define TIERLING_TESTING_RECORDING_DISPLAY_H_

#include <string>
#include <vector>

#include "display/display.h"

namespace tierling::testing {

// A display that writes down what it was asked to show, one event a call:
// "banner", "status Load", "bar 7 58" (row, percent), "complete 7",
// "closing", "flush".
class RecordingDisplay : public Display {
 public:
  void showBanner() override { events.push_back("banner"); }
  void showStatusLine(StatusLine line) override;
  void drawBar(int row, std::int16_t percent) override;
  void completeBar(int row) override;
  void showClosingLine() override { events.push_back("closing"); }
  void flush() override { events.push_back("flush"); }

  std::vector<std::string> events;
};

const char* statusLineName(StatusLine line);

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_RECORDING_DISPLAY_H_

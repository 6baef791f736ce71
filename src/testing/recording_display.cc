/*
 * Turns each call on the display into a short string in events, so a test can compare calls and
 * their order as plain text.
 */
#include "testing/recording_display.h"

namespace tierling::testing {

const char* statusLineName(StatusLine line) {
  switch (line) {
    case StatusLine::Configuration: return "Configuration";
    case StatusLine::Load: return "Load";
    case StatusLine::Save: return "Save";
    case StatusLine::Log: return "Log";
    case StatusLine::Bulletin: return "Bulletin";
    case StatusLine::Mail: return "Mail";
  }
  // Reached for a value that no case names; showStatusLine appends the result to a string, so it
  // must not be null.
  return "?";
}

void RecordingDisplay::showStatusLine(StatusLine line) {
  events.push_back(std::string("status ") + statusLineName(line));
}

void RecordingDisplay::drawBar(int row, std::int16_t percent) {
  events.push_back("bar " + std::to_string(row) + " " + std::to_string(percent));
}

void RecordingDisplay::completeBar(int row) { events.push_back("complete " + std::to_string(row)); }

}  // namespace tierling::testing

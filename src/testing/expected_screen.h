#ifndef TIERLING_TESTING_EXPECTED_SCREEN_H_
#define TIERLING_TESTING_EXPECTED_SCREEN_H_

#include <string>
#include <vector>

namespace tierling::testing {

// One run of cells of the screen a run leaves: code page 437 text from
// `column` on, in one foreground on one background.
struct ScreenSpan {
  int row;
  int column;
  std::string text;
  int foreground;
  int background = 0;
};

// Rows 1 to 9, common to every run that gets through the log.
std::vector<ScreenSpan> screenThroughLog();
// The screen at the end of a run through every stage: rows 1 to 12.
std::vector<ScreenSpan> fullRunScreen();
// A run without marked users: rows 1 to 9, row 10 empty, "All done!" on row 11.
std::vector<ScreenSpan> noMarkedUsersScreen();

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_EXPECTED_SCREEN_H_

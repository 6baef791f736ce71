/*
 * Lists the coloured text that a run should leave on the screen, as spans of cells.
 * screenThroughLog gives the shared rows, and the other two functions append the ending that
 * differs between runs with and without marked users.
 */
#include "testing/expected_screen.h"

#include <cstddef>

namespace tierling::testing {
namespace {

std::string times(std::size_t count, char c) { return std::string(count, c); }

}  // namespace

// A new span starts where the colours change, and columns count from 1. In row 7 the bar runs
// without gaps: 9 cells from column 20, " 100%" from 29, then 11 cells from 34 up to 45. The
// percentage has the blocks' colour as its background, so it appears inside the bar.
std::vector<ScreenSpan> screenThroughLog() {
  return {
      {1, 1, "\xDA" + times(39, '\xC4') + "\xBF", 5},
      {2, 1, "\xB3  ", 5},
      {2, 4, "Tierling v3.0  ", 13},
      {2, 19, times(22, ' '), 13},
      {2, 41, "\xB3", 5},
      {3, 1, "\xB3" + times(39, ' ') + "\xB3", 5},
      {4, 1, "\xC0" + times(39, '\xC4') + "\xD9", 5},
      {6, 1, "Reading ", 5},
      {6, 9, "TIERLING.CFG ", 13},
      {6, 22, "file.", 5},
      {7, 1, "Reading ", 5},
      {7, 9, "USERS.DAT ", 13},
      {7, 19, "\xDE", 13},
      {7, 20, times(9, '\xDB'), 5},
      {7, 29, " 100%", 13, 5},
      {7, 34, times(11, '\xDB'), 5},
      {7, 45, "\xDD", 8},
      {8, 1, "Writing ", 5},
      {8, 9, "USERS.DAT", 13},
      {8, 18, " \xDE", 13},
      {8, 20, times(9, '\xDB'), 5},
      {8, 29, " 100%", 13, 5},
      {8, 34, times(11, '\xDB'), 5},
      {8, 45, "\xDD", 8},
      {9, 1, "Writing ", 5},
      {9, 9, "RANKLOG.TXT ", 13},
      {9, 21, "Log file", 5},
      {9, 29, "...", 5},
  };
}

std::vector<ScreenSpan> fullRunScreen() {
  std::vector<ScreenSpan> spans = screenThroughLog();
  spans.insert(spans.end(), {{10, 1, "Writing ANSI Bulletin", 5},
                             {10, 22, "..", 5},
                             {11, 1, "Writing ", 5},
                             {11, 9, "EMAIL.DAT", 13},
                             {12, 1, "All done!", 12}});
  return spans;
}

std::vector<ScreenSpan> noMarkedUsersScreen() {
  std::vector<ScreenSpan> spans = screenThroughLog();
  spans.push_back({11, 1, "All done!", 12});
  return spans;
}

}  // namespace tierling::testing

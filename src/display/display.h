#ifndef TIERLING_DISPLAY_DISPLAY_H_
#define TIERLING_DISPLAY_DISPLAY_H_

#include <cstdint>
#include <memory>

namespace tierling {

class Console;
class Terminal;

// The status line each stage shows first thing.
enum class StatusLine { Configuration, Load, Save, Log, Bulletin, Mail };

// What a run shows while it works. The screen form draws the fixed 80-column
// screen on a Console; the plain form, for a standard output that is not a
// terminal, writes the status texts and "All done!" as text lines.
class Display {
 public:
  Display() = default;
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  virtual ~Display() = default;

  virtual void showBanner() = 0;
  virtual void showStatusLine(StatusLine line) = 0;
  // One drawing of the bar on `row` (7 or 8) at `percent`.
  virtual void drawBar(int row, std::int16_t percent) = 0;
  // The full bar and " 100%".
  virtual void completeBar(int row) = 0;
  virtual void showClosingLine() = 0;
  // Sends everything shown so far (before the fatal error report, for one).
  virtual void flush() = 0;
};

std::unique_ptr<Display> newScreenDisplay(Console& console);
std::unique_ptr<Display> newPlainDisplay(Terminal& terminal);

// The bar's percentage for user i of lastUser: i / lastUser * 100 in extended
// precision, each operation rounded, then rounded halves-to-even.
std::int16_t barPercent(std::int32_t i, std::int32_t lastUser);
// The number of bar cells for a percentage: percent / 4, halves to even.
std::int16_t barCells(std::int16_t percent);

// The 25-cell bar of the load (row 7) or save (row 8) status line. Each
// drawing follows from the percentage alone, so the bar is drawn again only
// when the percentage changes: a drawing at the same percentage would show
// the same cells.
class ProgressBar {
 public:
  static constexpr int kLoadRow = 7;
  static constexpr int kSaveRow = 8;

  ProgressBar(Display& display, int row, std::int32_t lastUser)
      : display_(display), row_(row), lastUser_(lastUser) {}

  // REQUIRES: 2 <= i <= lastUser, i growing from call to call.
  void advance(std::int32_t i) {
    if (holdsShownPercent(i)) return;
    const std::int16_t percent = barPercent(i, lastUser_);
    if (percent == shown_) return;
    shown_ = percent;
    display_.drawBar(row_, percent);
  }
  void complete() { display_.completeBar(row_); }

 private:
  static constexpr std::int16_t kNothingShown = -1;

  // True when user i's percentage is certainly the one shown, so it need not
  // be worked out: the percentage never falls as i grows, and while the exact
  // i / lastUser * 100 lies below the shown percentage + 1/2 (by at least
  // 1 / (200 lastUser), far beyond the rounding of the extended-precision
  // quotient) it cannot round up to the next one.
  bool holdsShownPercent(std::int32_t i) const {
    return shown_ != kNothingShown &&
           std::int64_t{200} * i < (std::int64_t{2} * shown_ + 1) * std::int64_t{lastUser_};
  }

  Display& display_;
  const int row_;
  const std::int32_t lastUser_;
  std::int16_t shown_ = kNothingShown;  // the percentage drawn last
};

}  // namespace tierling

#endif  // TIERLING_DISPLAY_DISPLAY_H_

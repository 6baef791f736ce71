// STUB: to be written.
#include "run/display.h"
#include <cstdlib>
namespace tierling {
// Ends the process through std::abort, which runs no destructors, so a caller never gets a null
// display back.
std::unique_ptr<Display> newScreenDisplay(Console&) { std::abort(); }
std::unique_ptr<Display> newPlainDisplay(Terminal&) { std::abort(); }
std::int16_t barPercent(std::int32_t, std::int32_t) { return 0; }
std::int16_t barCells(std::int16_t) { return 0; }
}  // namespace tierling

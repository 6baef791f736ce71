// STUB: to be written.
#include "platform/console.h"
#include <cstdlib>
namespace tierling {
std::unique_ptr<Console> newAnsiConsole(Terminal&) { std::abort(); }
}  // namespace tierling

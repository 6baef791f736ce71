// STUB: to be written.
#include "platform/terminal.h"
#include <cstdlib>
namespace tierling {
std::unique_ptr<Terminal> newPosixTerminal() { std::abort(); }
}  // namespace tierling

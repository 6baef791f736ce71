#include "platform/system.h"

namespace tierling {

// On Windows a run keeps the rights of the account it was started as: the
// scheduled task that starts it names that account.
void actAsBoardOwner() {}

}  // namespace tierling

// STUB: to be written.
#include "notices/promotion_log.h"
namespace tierling {
std::string formatDateText(const ClockReading&) { return {}; }
std::string formatTimeText(const ClockReading&) { return {}; }
void appendPromotionLog(const RunSettings&, const RankTable&, const UserTable&, const ClockReading&, FileSystem&, Display&) {}
}  // namespace tierling

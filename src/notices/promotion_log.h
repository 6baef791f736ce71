#ifndef TIERLING_NOTICES_PROMOTION_LOG_H_
#define TIERLING_NOTICES_PROMOTION_LOG_H_

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tierling {

class Display;
class FileSystem;
class UserTable;
struct ClockReading;
struct RankTable;
struct RunSettings;

// MM-DD-YYYY and HH:MM:SS (seconds rounded from the hundredths) of one clock reading.
std::string formatDateText(const ClockReading& now);
std::string formatTimeText(const ClockReading& now);

// The one open the log stage makes: systemDir + "\LOGS\RANKLOG.TXT" for appending.
OpenPlan promotionLogOpen(const RunSettings& settings);

// The log stage: appends the run's block to systemDir + "\LOGS\RANKLOG.TXT".
void appendPromotionLog(const RunSettings& settings, const RankTable& ranks, const UserTable& users,
                        const ClockReading& now, FileSystem& files, Display& display);

}  // namespace tierling

#endif  // TIERLING_NOTICES_PROMOTION_LOG_H_

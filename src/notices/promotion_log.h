#ifndef TIERLING_NOTICES_PROMOTION_LOG_H_
#define TIERLING_NOTICES_PROMOTION_LOG_H_

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tierling {

class Display;
class File;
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

// The block a run appends to the log, and where in the log it starts: on
// the first end-of-file mark (byte 26) among the log's last 128 bytes, else
// at its end.
std::string promotionLogBlock(const RankTable& ranks, const UserTable& users,
                              const ClockReading& now);
std::int64_t promotionLogBlockStart(File& log);

// The log stage (every stage that writes flushes its files to the disk
// before it closes them): appends the run's block to systemDir + "\LOGS\RANKLOG.TXT".
void appendPromotionLog(const RunSettings& settings, const RankTable& ranks, const UserTable& users,
                        const ClockReading& now, FileSystem& files, Display& display);
// The same with the block composed already (promotionLogBlock).
void appendLogBlock(const RunSettings& settings, std::string_view block, FileSystem& files,
                    Display& display);

}  // namespace tierling

#endif  // TIERLING_NOTICES_PROMOTION_LOG_H_

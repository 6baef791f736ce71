#include "notices/promotion_log.h"

#include <algorithm>
#include <cstdint>

#include "base/settings.h"
#include "base/user_table.h"
#include "display/display.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "text/conversions.h"

namespace tierling {
namespace {

constexpr std::string_view kLogPath = "\\LOGS\\RANKLOG.TXT";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderLead = "   ---- Tierling v3.0 Log File for: ";
constexpr std::string_view kHeaderAt = " at ";
constexpr std::string_view kPromotedTo = " was promoted to a ";

// A byte 26 among the last kMarkSearchSize bytes of the log is an old
// end-of-file mark: the new block starts on it.
constexpr char kEndOfFileMark = 26;
constexpr std::int64_t kMarkSearchSize = 128;

// Users at the first rank of the configuration are not logged.
constexpr std::int16_t kUnloggedRank = 1;

constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 60 * kSecondsPerMinute;
constexpr int kSecondsPerDay = 24 * kSecondsPerHour;
constexpr int kLastSecondOfDay = kSecondsPerDay - 1;
constexpr int kRoundUpHundredths = 50;

// `value` in decimal with leading zeros up to `width` digits.
std::string zeroPadded(int value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Where the block starts: on the first end-of-file mark among the last
// bytes, else at the end. The file is never shortened.
std::int64_t blockStart(File& log) {
  const std::int64_t length = log.length();
  if (length == 0) return 0;
  const std::int64_t tailStart = length - std::min(length, kMarkSearchSize);
  std::string tail(static_cast<std::size_t>(length - tailStart), '\0');
  const std::size_t got = log.readAt(tailStart, tail.data(), tail.size());
  const std::size_t mark = std::string_view(tail.data(), got).find(kEndOfFileMark);
  if (mark == std::string_view::npos) return length;
  return tailStart + static_cast<std::int64_t>(mark);
}

std::string userLine(const UserRow& user, const RankTable& ranks) {
  std::string line = shownUserName(user.userName);
  line += kPromotedTo;
  line += ranks[user.rankIndex].name;
  line += kLineEnd;
  return line;
}

std::string logBlock(const RankTable& ranks, const UserTable& users, const ClockReading& now) {
  std::string block(kLineEnd);
  block += kHeaderLead;
  block += formatDateText(now);
  block += kHeaderAt;
  block += formatTimeText(now);
  block += kLineEnd;
  block += kLineEnd;
  for (std::int32_t i = UserTable::kFirstUser; i <= users.lastUser(); ++i) {
    const UserRow& user = users[i];
    if (user.updateFlag == 1 && user.rankIndex != kUnloggedRank) block += userLine(user, ranks);
  }
  return block;
}

}  // namespace

std::string formatDateText(const ClockReading& now) {
  return zeroPadded(now.month, 2) + "-" + zeroPadded(now.day, 2) + "-" + zeroPadded(now.year, 4);
}

// The carry of the rounded seconds runs into the minutes and hours; one that
// would reach the next day stays on the reading's day as 23:59:59, so the
// time always belongs to the date.
std::string formatTimeText(const ClockReading& now) {
  int seconds = now.hour * kSecondsPerHour + now.minute * kSecondsPerMinute + now.second;
  if (now.hundredths >= kRoundUpHundredths) ++seconds;
  seconds = std::min(seconds, kLastSecondOfDay);
  return zeroPadded(seconds / kSecondsPerHour, 2) + ":" +
         zeroPadded(seconds % kSecondsPerHour / kSecondsPerMinute, 2) + ":" +
         zeroPadded(seconds % kSecondsPerMinute, 2);
}

OpenPlan promotionLogOpen(const RunSettings& settings) {
  return {settings.systemDir + std::string(kLogPath), OpenMode::Append};
}

void appendPromotionLog(const RunSettings& settings, const RankTable& ranks, const UserTable& users,
                        const ClockReading& now, FileSystem& files, Display& display) {
  appendLogBlock(settings, logBlock(ranks, users, now), files, display);
}

void appendLogBlock(const RunSettings& settings, std::string_view block, FileSystem& files,
                    Display& display) {
  display.showStatusLine(StatusLine::Log);
  const OpenPlan plan = promotionLogOpen(settings);
  const std::unique_ptr<File> log = files.open(plan.dosPath, plan.mode);
  log->writeAt(blockStart(*log), block);
  log->flush();
  log->close();
}

std::string promotionLogBlock(const RankTable& ranks, const UserTable& users,
                              const ClockReading& now) {
  return logBlock(ranks, users, now);
}

std::int64_t promotionLogBlockStart(File& log) { return blockStart(log); }

}  // namespace tierling

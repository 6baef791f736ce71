#include "notices/bulletin.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/settings.h"
#include "base/user_table.h"
#include "display/display.h"
#include "platform/file_system.h"
#include "text/conversions.h"

namespace tierling {
namespace {

constexpr std::string_view kBulletinPath = "\\misc\\promoted.ans";
// Written over from its first byte and then cut, never emptied first.
constexpr OpenMode kBulletinMode = OpenMode::Bytes;

// promoted.ans: a top edge, a title line and the box top, one row line per
// shown user, then the box bottom, a blank panel line and the bottom edge.
constexpr std::int32_t kMaxShownUsers = 15;
constexpr std::int64_t kFirstRowOffset = 269;
constexpr std::int64_t kRowSize = 100;
constexpr std::int64_t kTextOffsetInRow = 29;  // second column of the 50-byte text area
constexpr std::size_t kTextRoom = 49;          // from there to the text area's end
constexpr std::size_t kLongestPhrasedText = 48;

constexpr std::string_view kPromotedTo = " was promoted to a ";
constexpr std::string_view kShortPromotedTo = " / ";

// Code page 437 blocks and box lines.
constexpr std::string_view kLowerHalf = "\xDC";
constexpr std::string_view kUpperHalf = "\xDF";
constexpr std::string_view kFullBlock = "\xDB";
constexpr char kHorizontal = '\xC4';
constexpr std::string_view kVertical = "\xB3";
constexpr std::string_view kTopLeft = "\xDA";
constexpr std::string_view kTopRight = "\xBF";
constexpr std::string_view kBottomLeft = "\xC0";
constexpr std::string_view kBottomRight = "\xD9";

constexpr std::string_view kIndent = "\x1b[7C";  // every line starts 7 columns in
constexpr std::string_view kTitle = "Tierling v2.0 Last 15 Promoted";

std::string line(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out += piece;
  out += "\r\n";
  return out;
}

std::string run(std::size_t count, char byte) { return std::string(count, byte); }

std::string topEdge() {
  return line(
      {"\x1b[40m", "\x1b[2J", kIndent, "\x1b[0;1m", run(60, kLowerHalf[0]), "\x1b[0m", kLowerHalf});
}

std::string titleLine() {
  return line({kIndent, "\x1b[1;47m", kFullBlock, run(15, ' '), "\x1b[0;30;47m", kTitle,
               run(14, ' '), "\x1b[1;40m", kFullBlock});
}

std::string boxTop() {
  return line({kIndent, "\x1b[37;47m", kFullBlock, "    ", "\x1b[0;30;47m", kTopLeft,
               run(50, kHorizontal), kTopRight, "   ", "\x1b[1;40m", kFullBlock});
}

std::string rowLine() {
  return line({kIndent, "\x1b[37;47m", kFullBlock, "    ", "\x1b[0;30;47m", kVertical, run(50, ' '),
               "\x1b[1;37m", kVertical, "   ", "\x1b[30;40m", kFullBlock});
}

std::string boxBottom() {
  return line({kIndent, "\x1b[37;47m", kFullBlock, "    ", kBottomLeft, run(50, kHorizontal),
               kBottomRight, "   ", "\x1b[30;40m", kFullBlock});
}

std::string blankPanelLine() {
  return line({kIndent, "\x1b[37;47m", kFullBlock, run(59, ' '), "\x1b[30;40m", kFullBlock});
}

std::string bottomEdge() {
  return line({kIndent, "\x1b[0m", kUpperHalf, "\x1b[1;30m", run(60, kUpperHalf[0])});
}

std::string frame(std::int32_t rows) {
  std::string out = topEdge() + titleLine() + boxTop();
  for (std::int32_t row = 1; row <= rows; ++row) out += rowLine();
  return out + boxBottom() + blankPanelLine() + bottomEdge();
}

// The number of rows: the flagged users, at most kMaxShownUsers of them.
std::int32_t shownUserCount(const UserTable& users) {
  std::int32_t count = 0;
  for (std::int32_t i = users.lastUser(); i >= UserTable::kFirstUser && count < kMaxShownUsers;
       --i) {
    if (users[i].updateFlag == 1) ++count;
  }
  return count;
}

std::int64_t textOffset(std::int32_t row) {
  return kFirstRowOffset + kRowSize * (row - 1) + kTextOffsetInRow;
}

// The whole bulletin: the frame with its empty rows, then the users' texts
// laid into the rows. The users found from lastUser downward go into the
// rows from the bottom up.
std::string composeBulletin(std::int32_t rows, const RankTable& ranks, const UserTable& users) {
  std::string bulletin = frame(rows);
  std::int32_t row = rows;
  for (std::int32_t i = users.lastUser(); i >= UserTable::kFirstUser && row >= 1; --i) {
    if (users[i].updateFlag != 1) continue;
    const std::string text = bulletinText(users[i], ranks);
    bulletin.replace(static_cast<std::size_t>(textOffset(row)), text.size(), text);
    --row;
  }
  return bulletin;
}

}  // namespace

std::string bulletinText(const UserRow& user, const RankTable& ranks) {
  const std::string& rankName = ranks[user.rankIndex].name;
  const std::string_view shortRankName =
      std::string_view(rankName).substr(rankName.empty() ? 0 : 1);
  const std::string name = shownUserName(user.userName);
  std::string text = name + std::string(kPromotedTo) + std::string(shortRankName);
  if (text.size() > kLongestPhrasedText) {
    text = name + std::string(kShortPromotedTo) + std::string(shortRankName);
  }
  if (text.size() > kTextRoom) text.resize(kTextRoom);
  return text;
}

OpenPlan promotedBulletinOpen(const RunSettings& settings) {
  return {settings.systemDir + std::string(kBulletinPath), kBulletinMode};
}

void writePromotedBulletin(const RunSettings& settings, const RankTable& ranks,
                           const UserTable& users, FileSystem& files, Display& display) {
  writeComposedBulletin(settings, promotedBulletin(ranks, users), files, display);
}

void writeComposedBulletin(const RunSettings& settings, std::string_view bulletin,
                           FileSystem& files, Display& display) {
  display.showStatusLine(StatusLine::Bulletin);
  const std::string path = settings.systemDir + std::string(kBulletinPath);
  // One write over the old bulletin from its first byte, then the cut to the
  // new length: at every moment the file holds the old bulletin or the new
  // one (followed by the old one's tail only until the cut).
  const std::unique_ptr<File> file = files.open(path, kBulletinMode);
  file->writeAt(0, bulletin);
  file->cutBack(static_cast<std::int64_t>(bulletin.size()));
  file->flush();
  file->close();
}

std::string promotedBulletin(const RankTable& ranks, const UserTable& users) {
  return composeBulletin(shownUserCount(users), ranks, users);
}

}  // namespace tierling

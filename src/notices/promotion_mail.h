#ifndef TIERLING_NOTICES_PROMOTION_MAIL_H_
#define TIERLING_NOTICES_PROMOTION_MAIL_H_

#include <cstddef>
#include <memory>

namespace tierling {

class Display;
class File;
class FileSystem;
class UserTable;
struct RankTable;
struct RunSettings;

// One record of email.hdr, filled from the template hdrsup.dat. Offsets of
// the fields the stage writes (0-based); every other byte is the template's.
struct MessageHeaderRecord {
  static constexpr std::size_t kSize = 326;
  static constexpr std::size_t kUserNumberOffset = 123;  // 16-bit little-endian
  // Three name fields: a length byte, then the name as 31 blank-padded bytes.
  static constexpr std::size_t kNameFieldOffsets[] = {125, 162, 199};
  static constexpr std::size_t kNameWidth = 31;
  static constexpr std::size_t kFlagsOffset = 246;  // the bytes 0, 0, 1, 0, 0
};

// One record of email.dat, filled from the template emailsup.dat.
struct MessageTextRecord {
  static constexpr std::size_t kSize = 355;
  static constexpr std::size_t kGreetingOffset = 1;
  static constexpr std::size_t kGreetingWidth = 31;
  static constexpr std::size_t kRankOffset = 185;
  static constexpr std::size_t kRankWidth = 31;
  static constexpr std::size_t kLevelOffset = 256;
  static constexpr std::size_t kLevelWidth = 3;
  static constexpr std::size_t kPointsOffset = 278;
  static constexpr std::size_t kPointsWidth = 4;
};

// The board's message base, kept open until the run ends.
struct MessageBase {
  std::unique_ptr<File> headers;  // msgs\email.hdr
  std::unique_ptr<File> texts;    // msgs\email.dat
};

// The e-mail stage: one message for each flagged user, appended to the
// message base from the templates hdrsup.dat and emailsup.dat, both of which
// must exist. A message whose two records cannot both be appended whole is
// taken out of both files again before the run stops, so the k-th text
// record always belongs to the k-th header record.
MessageBase sendPromotionMail(const RunSettings& settings, const RankTable& ranks,
                              const UserTable& users, FileSystem& files, Display& display);

}  // namespace tierling

#endif  // TIERLING_NOTICES_PROMOTION_MAIL_H_

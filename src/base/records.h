#ifndef TIERLING_BASE_RECORDS_H_
#define TIERLING_BASE_RECORDS_H_

#include <cstddef>
#include <cstdint>

namespace tierling {

// USERS.DAT: records of 1567 bytes; record 0 is left alone, record 1 gets its
// title written, records 2 to lastUser are the users. Offsets within a record:
struct UserRecord {
  static constexpr std::int64_t kSize = 1567;
  static constexpr std::int64_t kUserNameOffset = 0;         // 38-byte length-prefixed text
  static constexpr std::int64_t kTitleOffset = 208;          // 38-byte length-prefixed text
  static constexpr std::int64_t kScoreOffset = 429;          // 16-bit little-endian, unsigned
  static constexpr std::int64_t kSecurityLevelOffset = 451;  // one byte
  static constexpr std::int64_t kTextFieldSize = 38;
  static constexpr std::int64_t kFieldsEnd = kSecurityLevelOffset + 1;  // all four lie before
  static constexpr std::int32_t kRecordOne = 1;  // outside the ranking: only its title is written
  static constexpr std::int32_t kMaxLastUser = 1723;
};

// One record of email.hdr, filled from the template hdrsup.dat. Offsets of
// the fields a run writes (0-based); every other byte is the template's.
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

}  // namespace tierling

#endif  // TIERLING_BASE_RECORDS_H_

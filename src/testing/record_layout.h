#ifndef TIERLING_TESTING_RECORD_LAYOUT_H_
#define TIERLING_TESTING_RECORD_LAYOUT_H_

// The board's record layouts as the tests know them: written out here on
// purpose, apart from the program's own constants, so that a wrong offset in
// the program cannot pass a test built from the same wrong number. Header
// only, so the fuzz targets use it as well.

#include <cstddef>
#include <string>
#include <string_view>

namespace tierling::testing {

// USERS.DAT: records 0, 1 (only its title is written), then the users.
struct UsersDat {
  static constexpr std::size_t kRecord = 1567;
  static constexpr std::size_t kName = 0;     // a length byte and up to 37 characters
  static constexpr std::size_t kTitle = 208;  // the same
  static constexpr std::size_t kScore = 429;  // 16 bits, low byte first
  static constexpr std::size_t kLevel = 451;  // one byte
  static constexpr std::size_t kTextField = 38;
  static constexpr int kMaxLastUser = 1723;
};

// email.hdr: one record per message, filled from the template hdrsup.dat.
struct EmailHdr {
  static constexpr std::size_t kRecord = 326;
  static constexpr std::size_t kUserNumber = 123;  // 16 bits, low byte first
  // Three name fields: a length byte, then the name in 31 blank-padded bytes.
  static constexpr std::size_t kNames[] = {125, 162, 199};
  static constexpr std::size_t kNameWidth = 31;
  static constexpr std::size_t kFlags = 246;  // the bytes 0, 0, 1, 0, 0
};

// email.dat: one record per message, filled from the template emailsup.dat.
// Each field is blank-padded text of its width.
struct EmailDat {
  static constexpr std::size_t kRecord = 355;
  static constexpr std::size_t kGreeting = 1;
  static constexpr std::size_t kGreetingWidth = 31;
  static constexpr std::size_t kRank = 185;
  static constexpr std::size_t kRankWidth = 31;
  static constexpr std::size_t kLevel = 256;
  static constexpr std::size_t kLevelWidth = 3;
  static constexpr std::size_t kPoints = 278;
  static constexpr std::size_t kPointsWidth = 4;
};

// The four fields of one user as USERS.DAT stores them.
struct StoredFields {
  std::string_view name{};
  std::string_view title{};
  int score = 0;
  int level = 0;
};

// Writes a length byte and `text` at `offset`, over what is there.
inline void putLengthPrefixed(std::string& bytes, std::size_t offset, std::string_view text) {
  bytes[offset] = static_cast<char>(text.size());
  bytes.replace(offset + 1, text.size(), text);
}

// Writes the four fields of the record that starts at `base`; every other
// byte stays as it is.
inline void putUserFields(std::string& bytes, std::size_t base, const StoredFields& user) {
  putLengthPrefixed(bytes, base + UsersDat::kName, user.name);
  putLengthPrefixed(bytes, base + UsersDat::kTitle, user.title);
  bytes[base + UsersDat::kScore] = static_cast<char>(user.score & 0xFF);
  bytes[base + UsersDat::kScore + 1] = static_cast<char>((user.score >> 8) & 0xFF);
  bytes[base + UsersDat::kLevel] = static_cast<char>(user.level);
}

// One record of zero bytes but for the four fields.
inline std::string userRecordBytes(const StoredFields& user) {
  std::string record(UsersDat::kRecord, '\0');
  putUserFields(record, 0, user);
  return record;
}

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_RECORD_LAYOUT_H_

#ifndef TIERLING_USERS_USER_FILE_H_
#define TIERLING_USERS_USER_FILE_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "users/user_table.h"

namespace tierling {

class Display;
class File;
class FileSystem;
struct RankTable;
struct RunSettings;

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

struct LoadedUsers {
  std::unique_ptr<File> userFile;  // left open for the update stage
  std::int32_t lastUser = 0;
  UserTable users;
  std::int64_t fileLength = 0;  // USERS.DAT's length when it was loaded
};

// The highest record number of a user file of `length` bytes: the nearest
// integer to (length - 1517) / 1567, so a trailing piece of 734 bytes or more
// counts as a record. -1 for a file of 733 bytes or less.
std::int32_t lastUserFromLength(std::int64_t length);

// The four fields of one record.
// REQUIRES: record.size() >= UserRecord::kFieldsEnd.
UserRow readUserRecord(std::string_view record);

// The load stage: opens dataDir + "\users.dat", derives lastUser from its
// length and reads records 2 to lastUser.
LoadedUsers loadUsers(const RunSettings& settings, FileSystem& files, Display& display);

// The update stage: writes record 1's title, applies the title rule, writes
// every marked user's level and title, and closes and releases the user file.
// Record 1's title is written only when the file, as loaded, already holds its
// whole title field: the file is never lengthened.
void updateUserFile(LoadedUsers& loaded, const RankTable& ranks, const RunSettings& settings,
                    Display& display);

}  // namespace tierling

#endif  // TIERLING_USERS_USER_FILE_H_

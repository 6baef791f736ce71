#ifndef TIERLING_USERS_USER_FILE_H_
#define TIERLING_USERS_USER_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/records.h"
#include "base/user_table.h"

namespace tierling {

class Display;
class File;
class FileLock;
class FileSystem;
struct RankTable;
struct RunSettings;

struct LoadedUsers {
  // Held from before the load until the run ends: no other process locks or
  // writes USERS.DAT in between.
  std::unique_ptr<FileLock> userFileLock;
  std::unique_ptr<File> userFile;  // left open for the update stage
  std::int32_t lastUser = 0;
  UserTable users;
  std::int64_t fileLength = 0;  // USERS.DAT's length when it was loaded
  // Records 1 to lastUser as read (zero past the file's end): what the undo
  // journal records of the fields the update will write.
  std::unique_ptr<char[]> records;

  // REQUIRES: 1 <= record <= max(lastUser, 1).
  std::string_view record(std::int32_t record) const {
    return {records.get() +
                static_cast<std::size_t>((record - UserRecord::kRecordOne) * UserRecord::kSize),
            static_cast<std::size_t>(UserRecord::kSize)};
  }
};

// The highest record number of a user file of `length` bytes: the nearest
// integer to (length - 1517) / 1567, so a trailing piece of 734 bytes or more
// counts as a record. -1 for a file of 733 bytes or less.
std::int32_t lastUserFromLength(std::int64_t length);

// The four fields of one record.
// REQUIRES: record.size() >= UserRecord::kFieldsEnd.
UserRow readUserRecord(std::string_view record);

// dataDir + "\users.dat".
std::string userFilePath(const RunSettings& settings);

// Whether a user file of `fileLength` bytes holds all of record 1's title
// field, and so has it written.
bool holdsRecordOneTitle(std::int64_t fileLength);

// The load stage: locks dataDir + "\users.dat" (see LoadedUsers), opens it,
// derives lastUser from its length and reads records 2 to lastUser.
LoadedUsers loadUsers(const RunSettings& settings, FileSystem& files, Display& display);

// The same in two steps, for a run that has work to do between them: the
// stage's status line and the lock; then, holding `lock`, the rest.
std::unique_ptr<FileLock> lockUserFile(const RunSettings& settings, FileSystem& files,
                                       Display& display);
LoadedUsers loadLockedUsers(const RunSettings& settings, std::unique_ptr<FileLock> lock,
                            FileSystem& files, Display& display);

// The update stage: writes record 1's title, then every marked user's level
// and title, flushes the user file to the disk, and closes and releases it.
// REQUIRES: the title rule (flagTitleChanges) has marked the users.
// Record 1's title is written only when the file, as loaded, already holds its
// whole title field: the file is never lengthened.
void updateUserFile(LoadedUsers& loaded, const RankTable& ranks, const RunSettings& settings,
                    Display& display);

}  // namespace tierling

#endif  // TIERLING_USERS_USER_FILE_H_

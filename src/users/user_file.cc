/*
 * Loads the fixed-size records of the user file into a table and later writes changed levels and
 * titles back in place. The record count is derived from the file's length and checked before
 * anything is sized by it; one bulk read then supplies the bytes that are decoded user by user.
 * LoadedUsers carries the lock, the open file and the raw records from the load to the update. In
 * between, the caller must rank the users and set their update flags, since the update skips
 * unmarked rows.
 */
#include "users/user_file.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/run_error.h"
#include "base/settings.h"
#include "display/display.h"
#include "platform/file_system.h"
#include "text/conversions.h"

namespace tierling {
namespace {

// The separator belongs to the name because userFilePath adds nothing between it and dataDir.
constexpr char kUserFileName[] = "\\users.dat";
// lastUser is the nearest integer to (length - kLastUserBias) / UserRecord::kSize.
constexpr std::int64_t kLastUserBias = 1517;
constexpr std::size_t kTextFieldSize = static_cast<std::size_t>(UserRecord::kTextFieldSize);
// Record 1's title field ends here; a shorter file does not hold it.
constexpr std::int64_t kRecordOneTitleEnd = UserRecord::kRecordOne * UserRecord::kSize +
                                            UserRecord::kTitleOffset + UserRecord::kTextFieldSize;

// Records count from 0: with 1567 bytes each, record 2 starts at byte 3134.
std::int64_t fileOffset(std::int32_t record, std::int64_t fieldOffset) {
  return record * UserRecord::kSize + fieldOffset;
}

// The cast matters where char is signed: byte 255 would otherwise read as -1.
std::int32_t byteAt(std::string_view record, std::int64_t offset) {
  return static_cast<unsigned char>(record[static_cast<std::size_t>(offset)]);
}

// Low byte first.
std::int32_t unsigned16At(std::string_view record, std::int64_t offset) {
  // Bytes 52 and 18 give 52 + 256 * 18 = 4660; the largest result is 65535.
  return byteAt(record, offset) + 256 * byteAt(record, offset + 1);
}

std::string textAt(std::string_view record, std::int64_t offset) {
  return decodeLengthPrefixed(record.substr(static_cast<std::size_t>(offset), kTextFieldSize));
}

// Records 1 to lastUser (record 1 alone when there is no user), read with
// one read into memory that is not cleared first. Bytes the file no longer
// holds read as zero.
std::unique_ptr<char[]> readUserRecords(File& file, std::int32_t lastUser) {
  // Even with lastUser 0 there is room for record 1, so LoadedUsers::record(1) stays within the
  // buffer.
  const std::int32_t records = std::max(lastUser, UserRecord::kRecordOne);
  const auto size = static_cast<std::size_t>(records * UserRecord::kSize);
  std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(size);
  const std::size_t got = file.readAt(fileOffset(UserRecord::kRecordOne, 0), bytes.get(), size);
  // Needed because the buffer starts uninitialised. A file of 5435 bytes has lastUser 3: 4701
  // bytes are wanted from offset 1567, 3868 arrive, and the last 833 are zeroed here.
  std::fill(bytes.get() + got, bytes.get() + size, '\0');
  return bytes;
}

// The smallest file with a record, by the nearest-integer rule.
constexpr std::int64_t kShortestUserFile = 734;

void checkLastUser(const File& file, std::int64_t length, std::int32_t lastUser) {
  // Length 733 gives -784 / 1567, just past minus one half, hence -1 and an error; 734 gives 0 and
  // passes.
  if (lastUser >= 0 && lastUser <= UserRecord::kMaxLastUser) return;
  const std::string size = std::to_string(length) + (length == 1 ? " byte" : " bytes");
  throw FatalError(
      RunError::SubscriptOutOfRange, Operation::CheckUserFileLength,
      {file.subject(), lastUser < 0
                           ? size + ", and a user file needs " + std::to_string(kShortestUserFile)
                           : size + ", more than the " + std::to_string(UserRecord::kMaxLastUser) +
                                 " records a user file may have"});
}

// The result is not padded: "Elite" takes 6 bytes, and the tail of a longer old title stays in the
// file behind it.
std::string titleBytes(const std::string& title) {
  return encodeLengthPrefixed(title, kTextFieldSize);
}

// User j's level byte, then its title's length byte and characters in one
// write, so the length never disagrees with the text behind it.
void writeUser(File& file, std::int32_t j, const UserRow& row, const std::string& title) {
  // Converted before either write, so a level that does not fit a byte, such as 300, throws while
  // this user's record is still untouched. Users written earlier stay written.
  const char level = charFromByte(row.securityLevel);
  const std::string field = titleBytes(title);
  file.writeAt(fileOffset(j, UserRecord::kSecurityLevelOffset), std::string_view(&level, 1));
  file.writeAt(fileOffset(j, UserRecord::kTitleOffset), field);
}

void writeBack(File& file, std::int32_t lastUser, std::int64_t loadedLength, UserTable& users,
               const RankTable& ranks, const RunSettings& settings, Display& display) {
  display.showStatusLine(StatusLine::Save);
  ProgressBar bar(display, ProgressBar::kSaveRow, lastUser);
  // A file too short for record 1's title field is left as it is, never lengthened.
  if (holdsRecordOneTitle(loadedLength)) {
    file.writeAt(fileOffset(UserRecord::kRecordOne, UserRecord::kTitleOffset),
                 titleBytes(settings.recordOneTitle));
  }
  for (std::int32_t j = UserTable::kFirstUser; j <= lastUser; ++j) {
    if (users[j].updateFlag != 1) continue;
    // Moves before the write, so after a failure the bar stands at the user that caused it.
    bar.advance(j);
    writeUser(file, j, users[j], ranks[users[j].rankIndex].name);
  }
  bar.complete();
  // The order matters: flushing needs the open file, and the explicit close lets a failing close
  // be reported as an error.
  file.flush();
  file.close();
}

}  // namespace

// Length 2301 gives 784 / 1567, just over one half, so lastUser is 1. The divisor is odd, so the
// exact quotient is never a tie.
std::int32_t lastUserFromLength(std::int64_t length) {
  return roundToInt32(Extended::quotient(length - kLastUserBias, UserRecord::kSize));
}

// Sets only what the file stores; rankIndex and updateFlag keep their initial 0 for the ranking
// steps to fill in.
UserRow readUserRecord(std::string_view record) {
  UserRow row;
  row.securityLevel = static_cast<std::int16_t>(byteAt(record, UserRecord::kSecurityLevelOffset));
  row.userName = textAt(record, UserRecord::kUserNameOffset);
  row.score = unsigned16At(record, UserRecord::kScoreOffset);
  row.title = textAt(record, UserRecord::kTitleOffset);
  return row;
}

std::string userFilePath(const RunSettings& settings) { return settings.dataDir + kUserFileName; }

// The limit is 1813 bytes: the field starts at 1775 and takes 38.
bool holdsRecordOneTitle(std::int64_t fileLength) { return fileLength >= kRecordOneTitleEnd; }

LoadedUsers loadUsers(const RunSettings& settings, FileSystem& files, Display& display) {
  // The lock is an argument, so it is taken before loadLockedUsers opens the file.
  return loadLockedUsers(settings, lockUserFile(settings, files, display), files, display);
}

std::unique_ptr<FileLock> lockUserFile(const RunSettings& settings, FileSystem& files,
                                       Display& display) {
  // Shown first, so the stage is already on screen if taking the lock fails.
  display.showStatusLine(StatusLine::Load);
  return files.lock(userFilePath(settings));
}

LoadedUsers loadLockedUsers(const RunSettings& settings, std::unique_ptr<FileLock> lock,
                            FileSystem& files, Display& display) {
  LoadedUsers loaded;
  const std::string path = userFilePath(settings);
  // LoadedUsers declares the lock ahead of the file, so destruction closes the file first and
  // releases the lock after it.
  loaded.userFileLock = std::move(lock);
  loaded.userFile = files.open(path, OpenMode::ExistingBytes);
  loaded.fileLength = loaded.userFile->length();
  loaded.lastUser = lastUserFromLength(loaded.fileLength);
  // Must come before the table and the read buffer, which are sized by lastUser.
  checkLastUser(*loaded.userFile, loaded.fileLength, loaded.lastUser);
  loaded.users = UserTable(loaded.lastUser);
  ProgressBar bar(display, ProgressBar::kLoadRow, loaded.lastUser);
  loaded.records = readUserRecords(*loaded.userFile, loaded.lastUser);
  // Starts at user 2, so with lastUser 0 or 1 nothing is decoded, yet the bar is still completed.
  for (std::int32_t i = UserTable::kFirstUser; i <= loaded.lastUser; ++i) {
    loaded.users[i] = readUserRecord(loaded.record(i));
    bar.advance(i);
  }
  bar.complete();
  return loaded;
}

void updateUserFile(LoadedUsers& loaded, const RankTable& ranks, const RunSettings& settings,
                    Display& display) {
  // Taking the file out leaves loaded.userFile null and destroys the File on every exit,
  // exceptions included, so this can run once per load. The lock stays in `loaded`.
  const std::unique_ptr<File> userFile = std::move(loaded.userFile);
  writeBack(*userFile, loaded.lastUser, loaded.fileLength, loaded.users, ranks, settings, display);
}

}  // namespace tierling

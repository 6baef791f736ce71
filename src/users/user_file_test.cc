#include "users/user_file.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "config/configuration.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "ranking/ranking.h"
#include "testing/fault_syscalls.h"
#include "testing/record_layout.h"
#include "testing/recording_display.h"
#include "testing/scratch_dir.h"
#include "testing/stage_helpers.h"
#include "testing/stage_test.h"

namespace tierling {
namespace {

using testing::failureOf;
using testing::fatal;

using testing::Call;
using testing::Fault;
using testing::UsersDat;
using Events = std::vector<std::string>;

constexpr char kUserFile[] = "data/users.dat";
// The layout as the tests know it, not the program's constants: a wrong
// offset in the program must fail these tests.
constexpr std::int64_t kRecord = UsersDat::kRecord;

// Bytes that differ from their neighbours, so a stray write shows.
std::string patternedBytes(std::int64_t length) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 7 + 3) % 251);
  return bytes;
}

void patch(std::string& bytes, std::int64_t offset, const std::string& with) {
  bytes.replace(static_cast<std::size_t>(offset), with.size(), with);
}

std::string byte(int value) { return std::string(1, static_cast<char>(value)); }

// The fields of one user as the board stored them.
struct StoredUser {
  std::int32_t record;
  std::string name;
  std::string title;
  std::int32_t score;
  int level;
};

void store(std::string& bytes, const StoredUser& user) {
  testing::putUserFields(bytes, static_cast<std::size_t>(user.record * kRecord),
                         {user.name, user.title, user.score, user.level});
}

std::string userFileOf(std::int64_t length, const std::vector<StoredUser>& users) {
  std::string bytes = patternedBytes(length);
  for (const StoredUser& user : users) store(bytes, user);
  return bytes;
}

// Records 0 to lastUser: every user as `due` says, then `others` over them.
std::string boardFile(std::int32_t lastUser, StoredUser due,
                      const std::vector<StoredUser>& others) {
  std::vector<StoredUser> users;
  for (due.record = 2; due.record <= lastUser; ++due.record) users.push_back(due);
  users.insert(users.end(), others.begin(), others.end());
  return userFileOf((lastUser + 1) * kRecord, users);
}

// "none" when equal, else where the two first differ.
std::string firstDifference(const std::string& actual, const std::string& expected) {
  if (actual.size() != expected.size()) {
    return "length " + std::to_string(actual.size()) + " not " + std::to_string(expected.size());
  }
  for (std::size_t k = 0; k < actual.size(); ++k) {
    if (actual[k] != expected[k]) return "offset " + std::to_string(k);
  }
  return "none";
}

using testing::ranksOf;

TEST(UserFileTest, LastUserFromLength) {
  const struct {
    std::int64_t length;
    std::int32_t lastUser;
  } cases[] = {
      {0, -1},
      {733, -1},
      {734, 0},
      {kRecord, 0},
      {2300, 0},
      {2301, 1},
      {3134, 1},
      {3867, 1},
      {3868, 2},
      {4701, 2},
      {4701 + 733, 2},
      {4701 + 734, 3},
      {kRecord * 1724, 1723},
      {2702241, 1723},
      {2702242, 1724},
  };
  for (const auto& c : cases) EXPECT_EQ(lastUserFromLength(c.length), c.lastUser) << c.length;
}

TEST(UserFileTest, ReadUserRecordDecodesTheFourFields) {
  const std::string withZeros = "ab" + std::string(3, '\0') + std::string(32, 'c');  // 37 bytes
  const struct {
    const char* what;
    std::string nameField;  // length byte and characters
    int scoreLow, scoreHigh, level;
    std::string name;
    std::int32_t score;
  } cases[] = {
      {"length 0", byte(0) + "Ann", 52, 18, 255, "", 4660},
      {"length 3", byte(3) + "Ann", 255, 255, 0, "Ann", 65535},
      {"length 37", byte(37) + withZeros, 7, 0, 1, withZeros, 7},
      {"length 200", byte(200) + withZeros, 0, 1, 128, withZeros, 256},
  };
  for (const auto& c : cases) {
    std::string record = patternedBytes(kRecord);
    patch(record, UsersDat::kName, c.nameField);
    patch(record, UsersDat::kTitle, c.nameField);
    patch(record, UsersDat::kScore, byte(c.scoreLow) + byte(c.scoreHigh));
    patch(record, UsersDat::kLevel, byte(c.level));
    // The four fields end with the level byte.
    const UserRow row = readUserRecord(record.substr(0, UsersDat::kLevel + 1));
    EXPECT_EQ(row.userName, c.name) << c.what;
    EXPECT_EQ(row.title, c.name) << c.what;
    EXPECT_EQ(row.score, c.score) << c.what;
    EXPECT_EQ(row.securityLevel, c.level) << c.what;
    EXPECT_EQ(row.rankIndex, 0) << c.what;
    EXPECT_EQ(row.updateFlag, 0) << c.what;
  }
}

// USERS.DAT in the data directory of a scratch board, reached through the
// real file system over syscalls that a test can make fail.
class UserFileStageTest : public testing::StageTest {
 protected:
  UserFileStageTest() {
    dir_.makeDir("data");
    settings_.dataDir = "data";
    settings_.recordOneTitle = "Sysop Team";
  }

  LoadedUsers load(const std::string& bytes) {
    dir_.writeFile(kUserFile, bytes);
    return loadUsers(settings_, *files_, display_);
  }
  std::string loadFailure(const std::string& bytes) {
    return failureOf([&] { load(bytes); });
  }
  // Load, rank and write back, as a run does.
  void loadRankAndUpdate(const std::string& bytes) {
    LoadedUsers loaded = load(bytes);
    assignRanks(loaded.users, loaded.lastUser, ranks_);
    applyPromotions(loaded.users, loaded.lastUser, ranks_);
    flagTitleChanges(loaded.users, loaded.lastUser, ranks_);
    updateUserFile(loaded, ranks_, settings_, display_);
    EXPECT_EQ(loaded.userFile, nullptr);
  }
  std::string updateFailure(const std::string& bytes) {
    return failureOf([&] { loadRankAndUpdate(bytes); });
  }
  std::string userFile() const { return dir_.readFile(kUserFile); }
  // The events from the save status line on.
  Events saveEvents() const {
    Events events = display_.events;
    events.erase(events.begin(), std::find(events.begin(), events.end(), "status Save"));
    return events;
  }

  RunSettings settings_;
  RankTable ranks_ = ranksOf({{"Novice", 10, 50}, {"Regular", 20, 100}, {"Elite", 50, 500}});
};

TEST_F(UserFileStageTest, LoadTakesLastUserFromTheLength) {
  const struct {
    std::int64_t length;
    std::int32_t lastUser;
    Events events;
  } cases[] = {
      {734, 0, {"status Load", "complete 7"}},
      {kRecord, 0, {"status Load", "complete 7"}},
      {3134, 1, {"status Load", "complete 7"}},
      {4701, 2, {"status Load", "bar 7 100", "complete 7"}},
      {4701 + 733, 2, {"status Load", "bar 7 100", "complete 7"}},
      {4701 + 734, 3, {"status Load", "bar 7 67", "bar 7 100", "complete 7"}},
  };
  for (const auto& c : cases) {
    display_.events.clear();
    const LoadedUsers loaded = load(patternedBytes(c.length));
    EXPECT_EQ(loaded.lastUser, c.lastUser) << c.length;
    EXPECT_EQ(loaded.users.lastUser(), c.lastUser) << c.length;
    EXPECT_EQ(loaded.fileLength, c.length);
    EXPECT_NE(loaded.userFile, nullptr);
    EXPECT_EQ(display_.events, c.events) << c.length;
  }
}

TEST_F(UserFileStageTest, LoadReadsEachUsersFieldsAtItsRecord) {
  const std::string zeros = std::string(2, '\0') + "x";
  const LoadedUsers loaded =
      load(userFileOf(4701 + 734, {{2, "Ann", "Regular", 4660, 255}, {3, zeros, "", 65535, 0}}));
  ASSERT_EQ(loaded.lastUser, 3);
  EXPECT_EQ(loaded.users[2].userName, "Ann");
  EXPECT_EQ(loaded.users[2].title, "Regular");
  EXPECT_EQ(loaded.users[2].score, 4660);
  EXPECT_EQ(loaded.users[2].securityLevel, 255);
  // Record 3 is the 734-byte piece at the end.
  EXPECT_EQ(loaded.users[3].userName, zeros);
  EXPECT_EQ(loaded.users[3].title, "");
  EXPECT_EQ(loaded.users[3].score, 65535);
  EXPECT_EQ(loaded.users[3].securityLevel, 0);
}

TEST_F(UserFileStageTest, LoadStopsOnAFileOutsideTheRecordRange) {
  const std::string subscript =
      fatal(RunError::SubscriptOutOfRange, Operation::CheckUserFileLength);
  for (const std::int64_t length : {0, 733, 2702242}) {
    display_.events.clear();
    const int readsBefore = syscalls_.calls(Call::Pread);
    const std::string bytes = patternedBytes(length);
    EXPECT_EQ(loadFailure(bytes), subscript) << length;
    EXPECT_EQ(display_.events, Events{"status Load"}) << length;
    EXPECT_EQ(syscalls_.calls(Call::Pread), readsBefore) << length;
    EXPECT_EQ(firstDifference(userFile(), bytes), "none") << length;
  }
}

// The largest board, 1,722 users, is read in bulk, not field by field, and
// its bar is drawn once for each percentage it shows, 0 to 100.
TEST_F(UserFileStageTest, LoadReadsTheLargestBoardInBulk) {
  const std::int64_t length = 2702241;
  const LoadedUsers loaded = load(userFileOf(length, {{1723, "Last", "Elite", 500, 50}}));
  ASSERT_EQ(loaded.lastUser, 1723);
  EXPECT_EQ(loaded.users[1723].userName, "Last");
  EXPECT_EQ(loaded.users[1723].score, 500);
  EXPECT_LE(syscalls_.calls(Call::Pread), 2);
  Events expected{"status Load"};
  for (int percent = 0; percent <= 100; ++percent) {
    expected.push_back("bar 7 " + std::to_string(percent));
  }
  expected.push_back("complete 7");
  EXPECT_EQ(display_.events, expected);
}

TEST_F(UserFileStageTest, LoadNeedsTheDirectoryAndTheFile) {
  EXPECT_EQ(failureOf([&] { loadUsers(settings_, *files_, display_); }),
            fatal(RunError::FileNotFound, Operation::OpenExistingBytes));
  EXPECT_FALSE(dir_.exists(kUserFile));
  EXPECT_EQ(display_.events, Events{"status Load"});

  settings_.dataDir = "nowhere";
  EXPECT_EQ(failureOf([&] { loadUsers(settings_, *files_, display_); }),
            fatal(RunError::PathNotFound, Operation::OpenExistingBytes));
  EXPECT_FALSE(dir_.exists("nowhere"));
}

// Users 3 and 9 of 10 are marked: 3 raised to a rank with a shorter name, 9 by
// the title rule alone. Only their level and title bytes and record 1's title
// change; the old title's tail stays behind the shorter one.
TEST_F(UserFileStageTest, UpdateWritesOnlyTheMarkedUsersFields) {
  const StoredUser due{0, "U", "Elite", 900, 99};  // rank 3, level and title as due
  const std::string before = boardFile(10, due,
                                       {
                                           {2, "Ann", "Regular", 120, 20},
                                           {3, "Bob", "Old long title", 600, 5},
                                           {4, "Cy", "Elite", 700, 60},
                                           {9, "Di", "regular", 150, 30},
                                       });
  std::string expected = before;
  patch(expected, 1 * kRecord + UsersDat::kTitle, byte(10) + "Sysop Team");
  patch(expected, 3 * kRecord + UsersDat::kLevel, byte(50));
  patch(expected, 3 * kRecord + UsersDat::kTitle, byte(5) + "Elite");
  patch(expected, 9 * kRecord + UsersDat::kLevel, byte(30));
  patch(expected, 9 * kRecord + UsersDat::kTitle, byte(7) + "Regular");

  loadRankAndUpdate(before);

  EXPECT_EQ(firstDifference(userFile(), expected), "none");
  EXPECT_EQ(userFile().substr(3 * kRecord + UsersDat::kTitle, 15), byte(5) + "Elite" + "ong title");
  EXPECT_EQ(saveEvents(), (Events{"status Save", "bar 8 30", "bar 8 90", "complete 8"}));
  EXPECT_EQ(syscalls_.calls(Call::Pwrite), 5);  // record 1, then level and title per user
}

// A user of rank 0 gets a title length of 0 and no characters; its level byte
// is rewritten with its own value. An empty record 1 title is one byte 0.
TEST_F(UserFileStageTest, UpdateOfARankZeroUserAndAnEmptyTitle) {
  settings_.recordOneTitle = "";
  const std::string before = userFileOf(3 * kRecord, {{2, "Cy", "Ghost", 10, 7}});
  std::string expected = before;
  patch(expected, 1 * kRecord + UsersDat::kTitle, byte(0));
  patch(expected, 2 * kRecord + UsersDat::kLevel, byte(7));
  patch(expected, 2 * kRecord + UsersDat::kTitle, byte(0));

  loadRankAndUpdate(before);

  EXPECT_EQ(firstDifference(userFile(), expected), "none");
  EXPECT_EQ(userFile().substr(2 * kRecord + 209, 5), "Ghost");
  EXPECT_EQ(syscalls_.calls(Call::Pwrite), 3);
}

// Record 1's title is written only into a file that already holds its whole
// field, and no file grows.
TEST_F(UserFileStageTest, UpdateNeverLengthensTheFile) {
  const struct {
    std::int64_t length;
    bool titleWritten;
  } cases[] = {{734, false}, {1812, false}, {1813, true}, {2300, true}, {3134, true}};
  for (const auto& c : cases) {
    display_.events.clear();
    const std::string before = patternedBytes(c.length);
    std::string expected = before;
    if (c.titleWritten) patch(expected, 1775, byte(10) + "Sysop Team");
    LoadedUsers loaded = load(before);
    updateUserFile(loaded, ranks_, settings_, display_);
    EXPECT_EQ(firstDifference(userFile(), expected), "none") << c.length;
    EXPECT_EQ(saveEvents(), (Events{"status Save", "complete 8"})) << c.length;
  }
}

// User 5's rank grants level 300: the run stops at its turn, after the bar has
// moved to it. Record 1 and user 3 stay written; users 5 and 7 are untouched.
TEST_F(UserFileStageTest, LevelAboveAByteStopsTheUpdateAtThatUser) {
  ranks_ = ranksOf({{"Novice", 10, 0}, {"Regular", 20, 100}, {"Sysop", 300, 1000}});
  const std::string before = boardFile(10, {0, "U", "Novice", 0, 10},
                                       {
                                           {3, "Bob", "Novice", 150, 5},
                                           {5, "Eve", "Regular", 2000, 5},
                                           {7, "Fay", "Novice", 150, 5},
                                       });
  std::string expected = before;
  patch(expected, 1775, byte(10) + "Sysop Team");
  patch(expected, 3 * kRecord + UsersDat::kLevel, byte(20));
  patch(expected, 3 * kRecord + UsersDat::kTitle, byte(7) + "Regular");

  EXPECT_EQ(updateFailure(before), fatal(RunError::IllegalFunctionCall, Operation::CharFromByte));

  EXPECT_EQ(firstDifference(userFile(), expected), "none");
  EXPECT_EQ(saveEvents(), (Events{"status Save", "bar 8 30", "bar 8 50"}));
}

// The system lets the file be opened for reading only: it loads, and the
// first write, record 1's title, fails without a byte written.
TEST_F(UserFileStageTest, ReadOnlyUserFileFailsAtTheFirstWrite) {
  const std::string before = userFileOf(4 * kRecord, {{2, "Bob", "Novice", 150, 5}});
  for (const int access : {O_RDWR, O_WRONLY}) {
    Fault fault{Call::Open, EACCES, "users.dat"};
    fault.accessMode = access;
    syscalls_.inject(fault);
  }

  EXPECT_EQ(updateFailure(before), fatal(RunError::PathFileAccessError, Operation::WriteBytes));

  // Read-write, then write-only: for the lock, then for the load.
  EXPECT_EQ(syscalls_.faultsHit(), 4);
  EXPECT_EQ(firstDifference(userFile(), before), "none");
  EXPECT_EQ(display_.events.back(), "status Save");
}

TEST_F(UserFileStageTest, FailingCloseIsReported) {
  const std::string before = userFileOf(3 * kRecord, {{2, "Bob", "Novice", 60, 10}});
  syscalls_.inject({Call::Close, EIO, "users.dat", 1});
  EXPECT_EQ(updateFailure(before), fatal(RunError::DeviceIoError, Operation::CloseFile));
  EXPECT_EQ(userFile().substr(1775, 11), byte(10) + "Sysop Team");
  EXPECT_EQ(saveEvents(), (Events{"status Save", "complete 8"}));
}

}  // namespace
}  // namespace tierling

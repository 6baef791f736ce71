#include "notices/promotion_mail.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "base/user_table.h"
#include "config/configuration.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "testing/fault_syscalls.h"
#include "testing/record_layout.h"
#include "testing/recording_display.h"
#include "testing/scratch_dir.h"
#include "testing/stage_helpers.h"
#include "testing/stage_test.h"

namespace tierling {
namespace {

using testing::Call;
using testing::EmailDat;
using testing::EmailHdr;
using testing::Fault;

const char kHeaders[] = "BBS/msgs/email.hdr";
const char kTexts[] = "BBS/msgs/email.dat";

// Template bytes that no field value looks like: no zero, no blank.
std::string patterned(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(128 + (i * 7 + seed) % 120);
  return bytes;
}

std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string byte(int value) { return std::string(1, static_cast<char>(value)); }

// The header record expected for user `n`: the template with the user number,
// three name fields and the five flag bytes laid in.
std::string expectedHeader(std::string record, int n, const std::string& name) {
  record.replace(EmailHdr::kUserNumber, 2, byte(n % 256) + byte(n / 256));
  for (std::size_t offset : EmailHdr::kNames) {
    record.replace(offset, EmailHdr::kNameWidth + 1,
                   byte(static_cast<int>(name.size())) + padded(name, EmailHdr::kNameWidth));
  }
  record.replace(EmailHdr::kFlags, 5, std::string("\0\0\1\0\0", 5));
  return record;
}

struct TextFields {
  std::string greeting;  // 31 bytes
  std::string rank;      // 31
  std::string level;     // 3
  std::string points;    // 4
};

std::string expectedText(std::string record, const TextFields& fields) {
  record.replace(EmailDat::kGreeting, EmailDat::kGreetingWidth, fields.greeting);
  record.replace(EmailDat::kRank, EmailDat::kRankWidth, fields.rank);
  record.replace(EmailDat::kLevel, EmailDat::kLevelWidth, fields.level);
  record.replace(EmailDat::kPoints, EmailDat::kPointsWidth, fields.points);
  return record;
}

UserRow user(std::string name, std::int16_t rank, std::int32_t score, std::int16_t level,
             std::int16_t flag = 1) {
  UserRow row;
  row.userName = std::move(name);
  row.score = score;
  row.securityLevel = level;
  row.rankIndex = rank;
  row.updateFlag = flag;
  return row;
}

using testing::ranksOf;

class PromotionMailTest : public testing::StageTest {
 protected:
  PromotionMailTest() {
    dir_.makeDir("BBS/msgs");
    dir_.writeFile("emailsup.dat", textTemplate_);
    dir_.writeFile("hdrsup.dat", headerTemplate_);
    settings_.systemDir = "BBS";
  }

  void run(const UserTable& users) {
    MessageBase base = sendPromotionMail(settings_, ranks_, users, *files_, display_);
    ASSERT_TRUE(base.headers && base.texts);
    base.headers->close();
    base.texts->close();
  }

  std::optional<RunError> failureOf(const UserTable& users) {
    return testing::errorOf(
        [&] { sendPromotionMail(settings_, ranks_, users, *files_, display_); });
  }

  // The message base taken away between runs. The next run is a run of its
  // own, with a file system of its own: the one that saw the old files
  // refuses new ones at their names as replacements (unless the host happens
  // to give them the old inode numbers again).
  void removeMessageBase() {
    std::filesystem::remove(dir_.at(kHeaders));
    std::filesystem::remove(dir_.at(kTexts));
    files_ = newPosixFileSystem(syscalls_);
  }

  RunSettings settings_;
  RankTable ranks_ = ranksOf({{"Novice", 10, 0}, {"Regular", 20, 100}, {"Elite", 50, 500}});
  std::string textTemplate_ = patterned(EmailDat::kRecord, 1);
  std::string headerTemplate_ = patterned(EmailHdr::kRecord, 2);
};

TEST_F(PromotionMailTest, FillsBothRecordsForUser300) {
  UserTable users(300);
  users[300] = user("Ann Example", 2, 120, 20);
  run(users);

  EXPECT_EQ(dir_.readFile(kHeaders), expectedHeader(headerTemplate_, 300, "Ann Example"));
  EXPECT_EQ(dir_.readFile(kHeaders).substr(EmailHdr::kUserNumber, 2), "\x2c\x01");
  EXPECT_EQ(dir_.readFile(kTexts),
            expectedText(textTemplate_, {padded("Ann Example --", 31), padded("Regular|07\"", 31),
                                         "20 ", "380 "}));
  EXPECT_EQ(display_.events, std::vector<std::string>{"status Mail"});
}

TEST_F(PromotionMailTest, FillsTheFieldsOfEachKindOfUser) {
  struct Case {
    const char* label;
    std::string name;
    std::vector<RankEntry> ranks;  // ranks 1 and on
    std::int16_t rank;
    std::int32_t score;
    std::int16_t level;
    TextFields fields;
  };
  const std::vector<RankEntry> three = {
      {"Novice", 10, 0}, {"Regular", 20, 100}, {"Elite", 50, 500}};
  const std::string name28(28, 'a'), name31(31, 'b'), name35 = std::string(31, 'c') + "dddd";
  const std::string rank27(27, 'r'), rank28(28, 's');
  const std::string noRank = padded("|07\"", 31);
  const Case cases[] = {
      {"empty name",
       "",
       three,
       1,
       50,
       10,
       {padded(" --", 31), padded("Novice|07\"", 31), "10 ", "50  "}},
      {"28-character name",
       name28,
       three,
       1,
       50,
       10,
       {name28 + " --", padded("Novice|07\"", 31), "10 ", "50  "}},
      {"31-character name",
       name31,
       three,
       1,
       50,
       10,
       {name31, padded("Novice|07\"", 31), "10 ", "50  "}},
      {"35-character name",
       name35,
       three,
       1,
       50,
       10,
       {name35.substr(0, 31), padded("Novice|07\"", 31), "10 ", "50  "}},
      {"control bytes stay raw",
       std::string("A\x01\x1b\x7f"
                   "\0",
                   5),
       three,
       1,
       50,
       10,
       {padded(std::string("A\x01\x1b\x7f"
                           "\0 --",
                           8),
               31),
        padded("Novice|07\"", 31), "10 ", "50  "}},
      {"top rank",
       "Ann",
       three,
       3,
       900,
       50,
       {padded("Ann --", 31), padded("Elite|07\"", 31), "50 ", "NADA"}},
      {"no ranks", "Ann", {}, 0, 900, 5, {padded("Ann --", 31), noRank, "5  ", "NADA"}},
      {"rank 0 needs points for rank 1",
       "Ann",
       {{"Novice", 10, 10}},
       0,
       4,
       5,
       {padded("Ann --", 31), noRank, "5  ", "6   "}},
      {"80 points",
       "Ann",
       {{"A", 1, 0}, {"B", 2, 50}, {"C", 3, 100}, {"D", 4, 200}},
       3,
       120,
       100,
       {padded("Ann --", 31), padded("C|07\"", 31), "100", "80  "}},
      {"points cut to four digits",
       "Ann",
       {{"A", 1, 0}, {"B", 2, 12445}},
       1,
       100,
       7,
       {padded("Ann --", 31), padded("A|07\"", 31), "7  ", "1234"}},
      {"27-character rank name",
       "Ann",
       {{rank27, 1, 0}},
       1,
       0,
       7,
       {padded("Ann --", 31), rank27 + "|07\"", "7  ", "NADA"}},
      {"28-character rank name",
       "Ann",
       {{rank28, 1, 0}},
       1,
       0,
       7,
       {padded("Ann --", 31), rank28 + "|07", "7  ", "NADA"}},
  };
  for (const Case& c : cases) {
    removeMessageBase();
    ranks_ = ranksOf(c.ranks);
    UserTable users(2);
    users[2] = user(c.name, c.rank, c.score, c.level);
    run(users);
    EXPECT_EQ(dir_.readFile(kHeaders), expectedHeader(headerTemplate_, 2, c.name)) << c.label;
    EXPECT_EQ(dir_.readFile(kTexts), expectedText(textTemplate_, c.fields)) << c.label;
  }
}

TEST_F(PromotionMailTest, ZeroFillsShortTemplatesAndCutsLongOnes) {
  struct Case {
    const char* label;
    std::string text;
    std::string header;
  };
  const Case cases[] = {
      {"short", "0123456789", ""},
      {"long", patterned(400, 3), patterned(1000, 4)},
  };
  for (const Case& c : cases) {
    removeMessageBase();
    dir_.writeFile("emailsup.dat", c.text);
    dir_.writeFile("hdrsup.dat", c.header);
    UserTable users(2);
    users[2] = user("Ann", 3, 900, 50);
    run(users);

    std::string text = c.text, header = c.header;
    text.resize(EmailDat::kRecord, '\0');
    header.resize(EmailHdr::kRecord, '\0');
    EXPECT_EQ(dir_.readFile(kHeaders), expectedHeader(header, 2, "Ann")) << c.label;
    EXPECT_EQ(dir_.readFile(kTexts),
              expectedText(text, {padded("Ann --", 31), padded("Elite|07\"", 31), "50 ", "NADA"}))
        << c.label;
    EXPECT_EQ(dir_.readFile("emailsup.dat"), c.text) << c.label;
    EXPECT_EQ(dir_.readFile("hdrsup.dat"), c.header) << c.label;
  }
}

// Flagged users in record order, one pair each; a second run appends behind
// the first and changes nothing before.
TEST_F(PromotionMailTest, AppendsOnePairPerFlaggedUserBehindEarlierRuns) {
  UserTable users(6);
  users[2] = user("Two", 1, 10, 10);
  users[3] = user("Three", 1, 10, 10, 0);
  users[4] = user("Four", 2, 150, 20);
  users[5] = user("Five", 3, 700, 50);
  users[6] = user("Six", 1, 10, 10, 0);
  run(users);
  run(users);

  const std::string oneRunHeaders = expectedHeader(headerTemplate_, 2, "Two") +
                                    expectedHeader(headerTemplate_, 4, "Four") +
                                    expectedHeader(headerTemplate_, 5, "Five");
  const std::string oneRunTexts =
      expectedText(textTemplate_,
                   {padded("Two --", 31), padded("Novice|07\"", 31), "10 ", "90  "}) +
      expectedText(textTemplate_,
                   {padded("Four --", 31), padded("Regular|07\"", 31), "20 ", "350 "}) +
      expectedText(textTemplate_, {padded("Five --", 31), padded("Elite|07\"", 31), "50 ", "NADA"});
  EXPECT_EQ(dir_.readFile(kHeaders), oneRunHeaders + oneRunHeaders);
  EXPECT_EQ(dir_.readFile(kTexts), oneRunTexts + oneRunTexts);
}

// The ends of email.hdr and email.dat are tracked, not asked for per record.
TEST_F(PromotionMailTest, TakesTheFileLengthsOnceAtOpen) {
  const auto lengthCallsFor = [&](std::int32_t flaggedUsers) {
    removeMessageBase();
    syscalls_.clear();
    UserTable users(flaggedUsers + 1);
    for (std::int32_t n = 2; n <= flaggedUsers + 1; ++n) users[n] = user("Ann", 1, 10, 10);
    run(users);
    return syscalls_.calls(Call::Fstat);
  };
  const int forFive = lengthCallsFor(5);
  EXPECT_EQ(dir_.readFile(kTexts).size(), 5u * EmailDat::kRecord);
  EXPECT_EQ(forFive, lengthCallsFor(1));
}

TEST_F(PromotionMailTest, MissingTemplateStopsBeforeTheMessageBaseIsOpened) {
  for (const char* missing : {"emailsup.dat", "hdrsup.dat"}) {
    dir_.writeFile("emailsup.dat", textTemplate_);
    dir_.writeFile("hdrsup.dat", headerTemplate_);
    std::filesystem::remove(dir_.at(missing));
    UserTable users(2);
    users[2] = user("Ann", 1, 10, 10);

    EXPECT_EQ(failureOf(users), RunError::FileNotFound) << missing;
    EXPECT_FALSE(dir_.exists(missing)) << missing;
    EXPECT_FALSE(dir_.exists(kHeaders)) << missing;
    EXPECT_FALSE(dir_.exists(kTexts)) << missing;
  }
}

TEST_F(PromotionMailTest, MissingMsgsDirectoryStopsWithPathNotFound) {
  std::filesystem::remove(dir_.at("BBS/msgs"));
  UserTable users(2);
  users[2] = user("Ann", 1, 10, 10);

  EXPECT_EQ(failureOf(users), RunError::PathNotFound);
  EXPECT_FALSE(dir_.exists("BBS/msgs"));
}

// Three flagged users, and the records of their messages in file order.
class FailedAppendTest : public PromotionMailTest {
 protected:
  FailedAppendTest() {
    users_[2] = user("Two", 1, 10, 10);
    users_[3] = user("Three", 2, 150, 20);
    users_[4] = user("Four", 3, 700, 50);
    headers_ = {expectedHeader(headerTemplate_, 2, "Two"),
                expectedHeader(headerTemplate_, 3, "Three"),
                expectedHeader(headerTemplate_, 4, "Four")};
    texts_ = {expectedText(textTemplate_,
                           {padded("Two --", 31), padded("Novice|07\"", 31), "10 ", "90  "}),
              expectedText(textTemplate_,
                           {padded("Three --", 31), padded("Regular|07\"", 31), "20 ", "350 "}),
              expectedText(textTemplate_,
                           {padded("Four --", 31), padded("Elite|07\"", 31), "50 ", "NADA"})};
  }

  // Runs the stage on one old message with `faults` injected.
  std::optional<FatalError> failureWith(const std::vector<Fault>& faults) {
    dir_.writeFile(kHeaders, kOldHeaders);
    dir_.writeFile(kTexts, kOldTexts);
    syscalls_.clear();
    for (const Fault& fault : faults) syscalls_.inject(fault);
    return testing::caughtFailure(
        [&] { sendPromotionMail(settings_, ranks_, users_, *files_, display_); });
  }

  // The old message and the first `count` of the run's records.
  static std::string firstOf(const std::string& old, const std::vector<std::string>& records,
                             std::size_t count) {
    std::string bytes = old;
    for (std::size_t k = 0; k < count; ++k) bytes += records[k];
    return bytes;
  }

  // The directories the file system holds open for its life: the current
  // one, BBS and BBS/msgs. Every file the stage opened is closed again.
  static constexpr int kHeldDirectories = 3;

  const std::string kOldHeaders = std::string(EmailHdr::kRecord, 'H');
  const std::string kOldTexts = std::string(EmailDat::kRecord, 'T');
  UserTable users_{4};
  std::vector<std::string> headers_;
  std::vector<std::string> texts_;
};

Fault pwriteFault(const char* file, int nth, int error = ENOSPC, bool shortWrite = false) {
  return {.call = Call::Pwrite,
          .error = error,
          .pathEndsWith = file,
          .nth = nth,
          .shortWrite = shortWrite};
}

// All texts go in one write and all headers in the next. When either fails,
// both files go back to their lengths at open and the messages go in pair by
// pair (the second write to a file is the first pair's): every whole pair
// that fits is kept, the one that does not is taken out of both files again,
// and the first failure is the one reported.
TEST_F(FailedAppendTest, KeepsTheWholePairsThatFit) {
  struct Case {
    const char* label;
    std::vector<Fault> faults;
    RunError error;
    std::size_t pairs;  // whole messages left
  };
  const Case cases[] = {
      {"disk full at the texts, then at the second text",
       {pwriteFault("email.dat", 1), pwriteFault("email.dat", 3)},
       RunError::DiskFull,
       1},
      {"texts written short, then the second text",
       {pwriteFault("email.dat", 1, 0, true), pwriteFault("email.dat", 3, 0, true)},
       RunError::DiskFull,
       1},
      {"disk full at the headers, then at the second header",
       {pwriteFault("email.hdr", 1), pwriteFault("email.hdr", 3)},
       RunError::DiskFull,
       1},
      {"headers written short, then the first header",
       {pwriteFault("email.hdr", 1, 0, true), pwriteFault("email.hdr", 2, 0, true)},
       RunError::DiskFull,
       0},
      {"a failure that does not come back",
       {pwriteFault("email.dat", 1, EIO)},
       RunError::DeviceIoError,
       3},
  };
  for (const Case& c : cases) {
    const std::optional<FatalError> failure = failureWith(c.faults);
    ASSERT_TRUE(failure) << c.label;
    EXPECT_EQ(failure->error(), c.error) << c.label;
    EXPECT_EQ(failure->operation(), Operation::WriteBytes) << c.label;
    EXPECT_EQ(failure->detail().reason.find("put back"), std::string::npos) << c.label;
    EXPECT_EQ(syscalls_.faultsHit(), static_cast<int>(c.faults.size())) << c.label;
    EXPECT_EQ(syscalls_.openFiles(), kHeldDirectories) << c.label;
    EXPECT_EQ(dir_.readFile(kHeaders), firstOf(kOldHeaders, headers_, c.pairs)) << c.label;
    EXPECT_EQ(dir_.readFile(kTexts), firstOf(kOldTexts, texts_, c.pairs)) << c.label;
  }
}

// A cut-back that fails leaves the first failure reported, about the file it
// met, its reason followed by a note that says what each file of the message
// base holds and what it should hold. (A file already at its length is not
// cut, so each case's first cut is the one that fails.)
TEST_F(FailedAppendTest, CutBackThatFailsIsNamedAfterTheReason) {
  struct Case {
    const char* label;
    std::vector<Fault> faults;
    std::size_t texts;  // of the run's text records left in email.dat
    std::size_t headers;
    const char* failed;    // the file of the first failure
    const char* textsNow;  // "... is N bytes long and should be M"
    const char* headersNow;
  };
  const Fault cutFails{.call = Call::Ftruncate, .error = EIO, .pathEndsWith = "email.dat"};
  const Case cases[] = {
      {"headers fail, the texts stay",
       {pwriteFault("email.hdr", 1), cutFails},
       3,
       0,
       "BBS\\msgs\\email.hdr",
       " is 1420 bytes long and should be 355",
       " is 326 bytes long and should be 326"},
      {"the second pair's header fails, its text stays",
       {pwriteFault("email.dat", 1), pwriteFault("email.hdr", 2), cutFails},
       2,
       1,
       "BBS\\msgs\\email.dat",
       " is 1065 bytes long and should be 710",
       " is 652 bytes long and should be 652"},
  };
  // Each file as a failure names it.
  const auto subject = [&](const char* path) {
    return files_->open(path, OpenMode::ExistingBytesReadOnly)->subject();
  };
  for (const Case& c : cases) {
    const std::optional<FatalError> failure = failureWith(c.faults);
    ASSERT_TRUE(failure) << c.label;
    EXPECT_EQ(failure->error(), RunError::DiskFull) << c.label;
    EXPECT_EQ(failure->detail().about, subject(c.failed)) << c.label;
    EXPECT_EQ(failure->detail().reason,
              "No space left on device; the message base could not be put back: " +
                  subject("BBS\\msgs\\email.dat") + c.textsNow + ", " +
                  subject("BBS\\msgs\\email.hdr") + c.headersNow)
        << c.label;
    EXPECT_EQ(syscalls_.faultsHit(), static_cast<int>(c.faults.size())) << c.label;
    EXPECT_EQ(syscalls_.openFiles(), kHeldDirectories) << c.label;
    EXPECT_EQ(dir_.readFile(kTexts), firstOf(kOldTexts, texts_, c.texts)) << c.label;
    EXPECT_EQ(dir_.readFile(kHeaders), firstOf(kOldHeaders, headers_, c.headers)) << c.label;
  }
}

// The run's messages reach each file in one write.
TEST_F(FailedAppendTest, OneWritePerFileWhenNothingFails) {
  EXPECT_FALSE(failureWith({}));
  EXPECT_EQ(syscalls_.calls(Call::Pwrite), 2);
  EXPECT_EQ(dir_.readFile(kHeaders), firstOf(kOldHeaders, headers_, 3));
  EXPECT_EQ(dir_.readFile(kTexts), firstOf(kOldTexts, texts_, 3));
}

}  // namespace
}  // namespace tierling

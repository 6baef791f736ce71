#include "journal/journal.h"

#include <gtest/gtest.h>

#include <string>

#include "journal/checksum.h"
#include "testing/journal_scene.h"

namespace tierling {
namespace {

using testing::journalScene;
using testing::SceneOptions;

constexpr std::size_t kHeaderSize = 28;
constexpr std::size_t kStateAt = 18;

std::string u32Bytes(std::uint32_t value) {
  std::string bytes;
  for (int k = 0; k < 4; ++k) bytes += static_cast<char>((value >> (8 * k)) & 0xFFu);
  return bytes;
}

// A header that fits `body`, around it.
std::string framed(std::string_view body) {
  return std::string("TIERLING UNDO\r\n\x1a", 16) + std::string("\1\0U\0", 4) +
         u32Bytes(static_cast<std::uint32_t>(body.size())) + u32Bytes(crc32(body)) +
         std::string(body);
}

std::string bodyOf(const std::string& journal) { return journal.substr(kHeaderSize); }

TEST(JournalTest, ReadsBackWhatWasWritten) {
  const SceneOptions options[] = {
      {},
      {.logExisted = false, .bulletinExisted = false, .mailExisted = false},
      {.logEndsWithMark = false, .withNotices = false},
  };
  for (const SceneOptions& option : options) {
    Journal journal = journalScene(option).journal;
    journal.userFile.hostPath = std::string("/srv/bbs\0/\xff data/USERS.DAT", 26);
    for (const JournalState state :
         {JournalState::Unfinished, JournalState::Complete, JournalState::Undone}) {
      journal.state = state;
      const JournalReading reading = decodeJournal(encodeJournal(journal));
      ASSERT_TRUE(reading.journal) << reading.fault;
      EXPECT_EQ(*reading.journal, journal);
    }
  }
}

// The layout doc/journal.md gives.
TEST(JournalTest, HeaderHoldsMagicVersionStateLengthAndChecksum) {
  Journal journal = journalScene().journal;
  journal.state = JournalState::Complete;
  const std::string bytes = encodeJournal(journal);
  const std::string body = bodyOf(bytes);
  EXPECT_EQ(bytes.substr(0, 16), std::string("TIERLING UNDO\r\n\x1a"));
  EXPECT_EQ(bytes.substr(16, 4), std::string("\1\0C\0", 4));
  EXPECT_EQ(bytes.substr(20, 4), u32Bytes(static_cast<std::uint32_t>(body.size())));
  EXPECT_EQ(bytes.substr(24, 4), u32Bytes(crc32(body)));
  EXPECT_EQ(static_cast<std::int64_t>(kStateAt), kJournalStateOffset);
  // The body starts with the run's time: the year, then month to hundredths.
  EXPECT_EQ(body.substr(0, 8), std::string("\xe8\x07\x03\x09\x02\x1e\x0f\x3e", 8));
}

TEST(JournalTest, StateByteIsOutsideTheChecksum) {
  const std::string bytes = encodeJournal(journalScene().journal);
  const struct {
    char byte;
    JournalState state;
  } cases[] = {
      {'U', JournalState::Unfinished},
      {'C', JournalState::Complete},
      {'X', JournalState::Undone},
      {'\0', JournalState::Unfinished},  // a byte no run writes: only a rollback is safe
  };
  for (const auto& c : cases) {
    std::string marked = bytes;
    marked[kStateAt] = c.byte;
    const JournalReading reading = decodeJournal(marked);
    ASSERT_TRUE(reading.journal) << c.byte;
    EXPECT_EQ(reading.journal->state, c.state) << c.byte;
    EXPECT_EQ(journalStateByte(c.state) == c.byte, c.byte != '\0');
  }
}

// A kill while the journal is written leaves a prefix of it.
TEST(JournalTest, EveryPrefixIsTorn) {
  const std::string bytes = encodeJournal(journalScene().journal);
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    const JournalReading reading = decodeJournal(std::string_view(bytes).substr(0, size));
    EXPECT_FALSE(reading.journal) << size;
    EXPECT_EQ(reading.fault,
              size < kHeaderSize ? "it is shorter than its header" : "it is cut short")
        << size;
  }
}

TEST(JournalTest, AnyChangedByteButTheStateIsTorn) {
  const std::string bytes = encodeJournal(journalScene().journal);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (at == kStateAt) continue;
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x40);
    EXPECT_FALSE(decodeJournal(changed).journal) << "byte " << at;
  }
  std::string longer = bytes + "x";
  EXPECT_EQ(decodeJournal(longer).fault, "it runs on past its end");
  std::string otherVersion = bytes;
  otherVersion[16] = 2;
  EXPECT_EQ(decodeJournal(otherVersion).fault, "it is of format version 2, not 1");
  EXPECT_EQ(decodeJournal(std::string(40, 'x')).fault, "it is not an undo journal");
}

// A checksum that holds over a body no run writes: a sound header is not enough.
TEST(JournalTest, BodyThatHoldsNoJournalIsTorn) {
  const std::string body = bodyOf(encodeJournal(journalScene().journal));
  // Offsets in the body: the run's time (8 bytes), USERS.DAT's host path
  // (4 + 18 bytes), the count of users, then the first user's record number
  // and its flags.
  constexpr std::size_t kUserCount = 30, kFirstRecord = 34, kFirstFlags = 38;
  const auto with = [&](std::size_t at, std::string_view bytes) {
    std::string changed = body;
    changed.replace(at, bytes.size(), bytes);
    return changed;
  };
  const std::string bodies[] = {
      "",
      body + "x",
      body.substr(0, body.size() - 1),
      with(kUserCount, "\xff\xff\xff\xff"),
      with(kFirstRecord, std::string(4, '\0')),
      with(kFirstRecord, u32Bytes(1724)),
      with(kFirstFlags, "\2"),
  };
  for (const std::string& changed : bodies) {
    const JournalReading reading = decodeJournal(framed(changed));
    EXPECT_FALSE(reading.journal) << changed.size();
    EXPECT_EQ(reading.fault, "its body does not hold what a journal holds");
  }
  EXPECT_TRUE(decodeJournal(framed(body)).journal);
}

TEST(JournalTest, LogAndFilesTheRunMakesMustAgree) {
  Journal journal = journalScene({.logExisted = false}).journal;
  journal.log.oldLength = 5;  // a log the run makes had no old length
  journal.log.oldTail = "12345";
  EXPECT_FALSE(decodeJournal(encodeJournal(journal)).journal);
  journal = journalScene().journal;
  journal.log.oldTail.pop_back();  // the tail must reach the old end
  EXPECT_FALSE(decodeJournal(encodeJournal(journal)).journal);
  journal = journalScene().journal;
  journal.messageBase->headers.recordSize = 0;
  EXPECT_FALSE(decodeJournal(encodeJournal(journal)).journal);
}

}  // namespace
}  // namespace tierling

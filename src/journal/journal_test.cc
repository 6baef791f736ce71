/*
 * Checks the journal's byte format in memory, without touching files. Tests that change a Journal
 * and then encode it get a matching checksum, so decodeJournal reaches its checks of the limits.
 * Tests that change the encoded bytes meet the checks of the header, the length and the checksum
 * first, and framed wraps a hand-made body in a fitting header to get past those. The reason texts
 * are compared word for word, so rewording one in the decoder means changing it here too.
 */
#include "journal/journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "journal/checksum.h"
#include "testing/journal_scene.h"

namespace tierling {

namespace {

using testing::journalScene;
using testing::SceneOptions;

// The header is 16 bytes of magic, 2 of version, 1 of state, 1 that is zero, 4 of body length and
// 4 of checksum: 28 in all, with the state at 16 + 2 = 18. A test below compares both numbers with
// the journal's own constants.
constexpr std::size_t kHeaderSize = 28;
constexpr std::size_t kStateAt = 18;
// The first length or offset that is refused; one less is still taken.
constexpr std::int64_t k2To62 = std::int64_t{1} << 62;

// Puts the lowest byte first, whatever the machine's own order: 0x0102 becomes 02 01 00 00.
std::string u32Bytes(std::uint32_t value) {
  std::string bytes;
  for (int k = 0; k < 4; ++k) bytes += static_cast<char>((value >> (8 * k)) & 0xFFu);
  return bytes;
}

// A version-2 header that fits `body`, around it.
std::string framed(std::string_view body) {
  // The explicit lengths matter: the four bytes of version and state contain NULs, and a string
  // built from the bare literal would end at the first of them.
  return std::string("TIERLING UNDO\r\n\x1a", 16) + std::string("\2\0U\0", 4) +
         u32Bytes(static_cast<std::uint32_t>(body.size())) + u32Bytes(crc32c(body)) +
         std::string(body);
}

// Needs a journal at least as long as its header, or substr throws.
std::string bodyOf(const std::string& journal) { return journal.substr(kHeaderSize); }

TEST(JournalTest, ReadsBackWhatWasWritten) {
  // The default scene, one where the run created the log, the bulletin and the mail files, and one
  // with a log that does not end with its mark and with no notices.
  const SceneOptions options[] = {
      {},
      {.logExisted = false, .bulletinExisted = false, .mailExisted = false},
      {.logEndsWithMark = false, .withNotices = false},
  };
  for (const SceneOptions& option : options) {
    Journal journal = journalScene(option).journal;
    // A NUL and a byte above 127 inside the name must survive. They can, because the name is
    // stored with its length in front and not with an end mark.
    journal.board.directoryName = std::string("/srv/bbs\0/\xff data", 15);
    // The largest value that the four bytes of the run's number can hold.
    journal.runNumber = 0xFFFFFFFFu;
    for (const JournalState state :
         {JournalState::Unfinished, JournalState::Complete, JournalState::Undone}) {
      journal.state = state;
      const std::string bytes = encodeJournal(journal);
      const JournalReading reading = decodeJournal(bytes);
      ASSERT_TRUE(reading.journal) << reading.why;
      EXPECT_EQ(reading.fault, JournalFault::None);
      EXPECT_EQ(reading.version, 2);
      EXPECT_EQ(*reading.journal, journal);
      // Encoding the result again must give the same bytes, so nothing in the file is lost or put
      // in another form by reading it.
      EXPECT_EQ(encodeJournal(*reading.journal), bytes);
    }
  }
}

// Every limit at its largest at once.
TEST(JournalTest, LargestJournalWithinLimitsReadsBack) {
  Journal journal = journalScene().journal;
  journal.board.dataDir = std::string(32767, 'd');
  journal.board.systemDir = std::string(32767, 's');
  // The first user has record 1 and flags that fit only that record, so it is kept once, and the
  // last user serves as the pattern for the rest.
  const JournalUser first = journal.userFile.users.front();
  const JournalUser other = journal.userFile.users.back();
  journal.userFile.users = {first};
  // Record numbers must rise, so the 1723 users take 1 to 1723 in order.
  for (std::int32_t record = 2; record <= 1723; ++record) {
    journal.userFile.users.push_back(other);
    journal.userFile.users.back().record = record;
  }
  journal.log.oldLength = k2To62 - 1;
  // The old tail has to reach exactly from the block's start to the old end, so a start 128 bytes
  // before the end goes with the longest tail allowed.
  journal.log.blockStart = journal.log.oldLength - 128;
  journal.log.oldTail = std::string(128, 't');
  journal.bulletin->oldContent = std::string(kLargestKeptBulletin, 'o');
  journal.bulletin->newContent = std::string(kLargestKeptBulletin, 'n');
  for (JournalAppend* file : {&journal.messageBase->texts, &journal.messageBase->headers}) {
    file->oldLength = k2To62 - 1;
    file->recordCount = 1722;
    // The count of pieces must fit the record count, so the checksums are made anew after the
    // count changes. The appended bytes themselves are not in the journal, so any content of the
    // right length will do.
    file->pieceChecksums = pieceChecksums(std::string(file->appendedLength(), 'm'));
  }
  journal.runTime = {65535, 12, 31, 23, 59, 59, 99};
  // Everything together must also stay within the 4 MiB limit on the whole journal, or it would be
  // refused here.
  const JournalReading reading = decodeJournal(encodeJournal(journal));
  ASSERT_TRUE(reading.journal) << reading.why;
  EXPECT_EQ(*reading.journal, journal);
}

// The layout doc/journal.md gives.
TEST(JournalTest, HeaderHoldsMagicVersionStateLengthAndChecksum) {
  Journal journal = journalScene().journal;
  journal.state = JournalState::Complete;
  const std::string bytes = encodeJournal(journal);
  const std::string body = bodyOf(bytes);
  EXPECT_EQ(bytes.substr(0, 16), std::string("TIERLING UNDO\r\n\x1a"));
  // Version 2 with its low byte first, the letter for Complete, then the byte that has to be zero.
  EXPECT_EQ(bytes.substr(16, 4), std::string("\2\0C\0", 4));
  EXPECT_EQ(bytes.substr(20, 4), u32Bytes(static_cast<std::uint32_t>(body.size())));
  EXPECT_EQ(bytes.substr(24, 4), u32Bytes(crc32c(body)));
  EXPECT_EQ(static_cast<std::int64_t>(kStateAt), kJournalStateOffset);
  EXPECT_EQ(kJournalHeaderSize, 28);
  // The body starts with the run's number, then its time: the year, then
  // month to hundredths; then the data directory's line.
  EXPECT_EQ(body.substr(0, 12), std::string("\3\0\0\0\xe8\x07\x03\x09\x02\x1e\x0f\x3e", 12));
  // A line is its length in four bytes and then its characters, here 4 + 8 = 12 bytes.
  EXPECT_EQ(body.substr(12, 12), std::string("\x08\0\0\0bbs\\data", 12));
  // The header alone is enough, which lets findJournal compare sizes before it reads the body.
  EXPECT_EQ(journalBodyLength(bytes.substr(0, kHeaderSize)), body.size());
}

TEST(JournalTest, BodyLengthIsReadFromAVersion2HeaderAlone) {
  const std::string header = encodeJournal(journalScene().journal).substr(0, kHeaderSize);
  std::string oldVersion = header;
  // Byte 16 is the low byte of the version, so this header now says version 1.
  oldVersion[16] = 1;
  std::string otherMagic = header;
  otherMagic[0] = 't';
  // An empty result stands for a header that cannot be used: another version, another magic, or
  // one byte short of 28. findJournal then reads nothing past the header.
  EXPECT_TRUE(journalBodyLength(header));
  EXPECT_FALSE(journalBodyLength(oldVersion));
  EXPECT_FALSE(journalBodyLength(otherMagic));
  EXPECT_FALSE(journalBodyLength(header.substr(0, kHeaderSize - 1)));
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
    // The three known letters map both ways. The NUL reads as Unfinished, which is written as 'U',
    // so for it both sides of the comparison are false.
    EXPECT_EQ(journalStateByte(c.state) == c.byte, c.byte != '\0');
    std::string again = encodeJournal(*reading.journal);
    // Encoding writes the letter of the state, so the case's own byte is put back before the
    // comparison. All other bytes must already match.
    again[kStateAt] = c.byte;
    EXPECT_EQ(again, marked);
  }
}

// A kill while the journal is written leaves a prefix of it.
TEST(JournalTest, EveryPrefixIsTorn) {
  const std::string bytes = encodeJournal(journalScene().journal);
  // Starts with the empty file and stops one byte short of the whole journal.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    const JournalReading reading = decodeJournal(std::string_view(bytes).substr(0, size));
    EXPECT_FALSE(reading.journal) << size;
    EXPECT_EQ(reading.fault, JournalFault::Torn) << size;
    // Up to 27 bytes there is no complete header. From 28 on, the header names a longer body than
    // the one that follows.
    EXPECT_EQ(reading.why, size < kHeaderSize ? "it is shorter than its header" : "it is cut short")
        << size;
  }
}

TEST(JournalTest, AnyChangedByteButTheStateIsFound) {
  const std::string bytes = encodeJournal(journalScene().journal);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (at == kStateAt) continue;
    std::string changed = bytes;
    // Flips a single bit, so the byte is sure to differ; the version's low byte goes from 2 to 66,
    // for example.
    changed[at] = static_cast<char>(changed[at] ^ 0x40);
    // Bytes 0 to 17 are the magic and the version, and byte 19 must be zero. From byte 20 on come
    // the length, the checksum and the body, where a change breaks the agreement between them.
    const JournalFault expected = at < 18    ? JournalFault::NotAJournal
                                  : at == 19 ? JournalFault::OutOfLimits
                                             : JournalFault::Torn;
    EXPECT_EQ(decodeJournal(changed).fault, expected) << "byte " << at;
  }
  // Two ways of being torn that have reasons of their own: one byte too many, and a checksum with
  // its lowest bit flipped over an intact body.
  const struct {
    std::string bytes;
    const char* why;
  } cases[] = {
      {bytes + "x", "it runs on past its end"},
      {bytes.substr(0, 24) + u32Bytes(crc32c(bodyOf(bytes)) ^ 1) + bodyOf(bytes),
       "its checksum is wrong"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeJournal(c.bytes).fault, JournalFault::Torn);
    EXPECT_EQ(decodeJournal(c.bytes).why, c.why);
  }
}

// The version is read before anything else: a journal of the first format
// is told by its state byte alone, whatever its body holds.
TEST(JournalTest, VersionDecidesHowTheRestIsRead) {
  const std::string bytes = encodeJournal(journalScene().journal);
  // Overwrites the version's two bytes and the state byte in place, then cuts the result to the
  // given size. Versions are passed with a length of 2 because they contain NULs.
  const auto withVersion = [&](std::string_view version, char state, std::size_t size) {
    std::string changed = bytes;
    changed.replace(16, 3, std::string(version) + state);
    return changed.substr(0, size);
  };
  // A version 1 journal needs only its 28 header bytes to be told, and at 27 it is torn though its
  // version is still reported. An unknown version is refused even at 20 bytes, short of a header.
  // The bytes 0 and 2 read as 2 * 256 = 512. "TIERLING" is a true start of the magic and so torn,
  // while a newline in the place of the carriage return makes the file no journal.
  const struct {
    std::string bytes;
    JournalFault fault;
    std::uint16_t version;
    JournalState oldState;
  } cases[] = {
      {withVersion({"\1\0", 2}, 'C', bytes.size()), JournalFault::OldVersion, 1,
       JournalState::Complete},
      {withVersion({"\1\0", 2}, 'U', 28), JournalFault::OldVersion, 1, JournalState::Unfinished},
      {withVersion({"\1\0", 2}, 'X', 40), JournalFault::OldVersion, 1, JournalState::Undone},
      {withVersion({"\1\0", 2}, 'C', 27), JournalFault::Torn, 1, JournalState::Unfinished},
      {withVersion({"\3\0", 2}, 'U', bytes.size()), JournalFault::NotAJournal, 3,
       JournalState::Unfinished},
      {withVersion({"\0\2", 2}, 'U', bytes.size()), JournalFault::NotAJournal, 512,
       JournalState::Unfinished},
      {withVersion({"\0\0", 2}, 'U', 20), JournalFault::NotAJournal, 0, JournalState::Unfinished},
      {std::string(40, 'x'), JournalFault::NotAJournal, 0, JournalState::Unfinished},
      {"TIERLING", JournalFault::Torn, 0, JournalState::Unfinished},
      {"TIERLING UNDO\n", JournalFault::NotAJournal, 0, JournalState::Unfinished},
  };
  for (const auto& c : cases) {
    const JournalReading reading = decodeJournal(c.bytes);
    EXPECT_FALSE(reading.journal) << c.bytes.size();
    EXPECT_EQ(reading.fault, c.fault) << c.bytes.size();
    EXPECT_EQ(reading.version, c.version) << c.bytes.size();
    // The old state is taken over only for a whole version 1 header; in the other cases it stays
    // Unfinished.
    EXPECT_EQ(reading.oldState, c.oldState) << c.bytes.size();
  }
}

// Each case changes a good journal in one way; "" is a change still within
// the limits.
TEST(JournalTest, JournalBeyondTheLimitsIsNotTaken) {
  using Change = std::function<void(Journal&)>;
  const std::string mib = "1048576";
  // These two helpers need a scene whose journal has a message base, since the optional is
  // dereferenced unchecked.
  const auto texts = [](Journal& journal) -> JournalAppend& { return journal.messageBase->texts; };
  const auto headers = [](Journal& journal) -> JournalAppend& {
    return journal.messageBase->headers;
  };
  // Keeps the pieces in step with the count. Otherwise a case meant to break a rule about counts
  // would break the one about pieces as well.
  const auto setCount = [](JournalAppend& file, std::uint32_t count) {
    file.recordCount = count;
    file.pieceChecksums = pieceChecksums(std::string(file.appendedLength(), 'm'));
  };
  // Each row names a scene, one change to its journal and the reason expected. A change should
  // break a single rule where it can, because only one reason is reported.
  const struct {
    SceneOptions scene;
    Change change;
    std::string why;
  } cases[] = {
      {{}, [](Journal& j) { j.runTime.month = 0; }, "the run's time is not a date and time of day"},
      {{},
       [](Journal& j) { j.runTime.month = 13; },
       "the run's time is not a date and time of day"},
      {{}, [](Journal& j) { j.runTime.day = 0; }, "the run's time is not a date and time of day"},
      {{}, [](Journal& j) { j.runTime.day = 32; }, "the run's time is not a date and time of day"},
      {{}, [](Journal& j) { j.runTime.hour = 24; }, "the run's time is not a date and time of day"},
      {{},
       [](Journal& j) { j.runTime.minute = 60; },
       "the run's time is not a date and time of day"},
      {{},
       [](Journal& j) { j.runTime.second = 60; },
       "the run's time is not a date and time of day"},
      {{},
       [](Journal& j) { j.runTime.hundredths = 100; },
       "the run's time is not a date and time of day"},
      {{},
       [](Journal& j) { j.board.dataDir.assign(32768, 'd'); },
       "the data directory's line is longer than 32767 bytes"},
      {{},
       [](Journal& j) { j.board.systemDir.assign(32768, 's'); },
       "the system directory's line is longer than 32767 bytes"},
      {{},
       [](Journal& j) { j.userFile.users[1].record = 0; },
       "a user's record number is not one of 1 to 1723"},
      {{},
       [](Journal& j) { j.userFile.users[2].record = 1724; },
       "a user's record number is not one of 1 to 1723"},
      {{}, [](Journal& j) { j.userFile.users[2].record = 1723; }, ""},
      {{},
       [](Journal& j) { std::swap(j.userFile.users[1], j.userFile.users[2]); },
       "the users are not in increasing record number"},
      {{},
       [](Journal& j) { j.userFile.users[2].record = j.userFile.users[1].record; },
       "the users are not in increasing record number"},
      {{},
       [](Journal& j) { std::swap(j.userFile.users[0], j.userFile.users[1]); },
       "the users are not in increasing record number"},
      {{},
       [](Journal& j) { j.userFile.users[0].levelWritten = true; },
       "a user's flags do not fit its record number"},
      {{},
       [](Journal& j) { j.userFile.users[1].levelWritten = false; },
       "a user's flags do not fit its record number"},
      {{},
       [](Journal& j) { j.log.blockStart = j.log.oldLength + 1; },
       "RANKLOG.TXT's block starts past its old end"},
      {{},
       [](Journal& j) { j.log.oldTail.pop_back(); },
       "RANKLOG.TXT's old tail does not reach from the block's start to the old end"},
      {{},
       [](Journal& j) {
         // The tail still reaches from the start to the end, 1000 - 871 = 129 bytes, so only its
         // length is beyond the limit.
         j.log.oldLength = 1000;
         j.log.blockStart = 871;
         j.log.oldTail.assign(129, 't');
       },
       "RANKLOG.TXT's old tail is longer than 128 bytes"},
      {{},
       [](Journal& j) {
         // One byte less, 1000 - 872 = 128, is the longest tail that is taken.
         j.log.oldLength = 1000;
         j.log.blockStart = 872;
         j.log.oldTail.assign(128, 't');
       },
       ""},
      {{},
       [](Journal& j) { j.log.oldLength = k2To62; },
       "RANKLOG.TXT's old length is 2^62 or more"},
      {{},
       [](Journal& j) { j.log.blockStart = k2To62; },
       "RANKLOG.TXT's block start is 2^62 or more"},
      {{.logExisted = false},
       [](Journal& j) {
         // The tail is as long as the old length, so what the journal contradicts is that the file
         // did not exist.
         j.log.oldLength = 5;
         j.log.oldTail = "12345";
       },
       "RANKLOG.TXT did not exist but has an old length"},
      {{.logExisted = false},
       [](Journal& j) {
         j.log.identity = {1, 2};
       },
       "RANKLOG.TXT did not exist but has an identity"},
      {{}, [](Journal& j) { j.log.block.assign(kLargestJournal, 'b'); }, "it is larger than 4 MiB"},
      {{},
       [&](Journal& j) { j.bulletin->oldContent.assign(kLargestKeptBulletin + 1, 'o'); },
       "promoted.ans's old content is longer than " + mib + " bytes"},
      {{},
       [&](Journal& j) { j.bulletin->newContent.assign(kLargestKeptBulletin + 1, 'n'); },
       "promoted.ans's new content is longer than " + mib + " bytes"},
      {{.bulletinExisted = false},
       [](Journal& j) { j.bulletin->oldContent = "old"; },
       "promoted.ans did not exist but has old content"},
      {{.bulletinExisted = false},
       [](Journal& j) {
         // A device number of 0 with an inode number still counts as an identity; so does the
         // reverse, tried on email.hdr below.
         j.bulletin->identity = {0, 7};
       },
       "promoted.ans did not exist but has an identity"},
      {{}, [&](Journal& j) { texts(j).recordSize = 356; }, "email.dat's record size is not 355"},
      {{}, [&](Journal& j) { headers(j).recordSize = 355; }, "email.hdr's record size is not 326"},
      {{},
       [&](Journal& j) {
         // Both files get the same count, so they agree with each other and only the limit of 1722
         // is broken.
         setCount(texts(j), 1723);
         setCount(headers(j), 1723);
       },
       "email.dat's record count is more than 1722"},
      {{},
       [&](Journal& j) { setCount(headers(j), 3); },
       "email.dat and email.hdr have different record counts"},
      {{},
       [&](Journal& j) { texts(j).pieceChecksums.pop_back(); },
       "email.dat's count of pieces does not fit its records"},
      {{},
       [&](Journal& j) { headers(j).pieceChecksums.push_back(0); },
       "email.hdr's count of pieces does not fit its records"},
      {{},
       [&](Journal& j) { texts(j).oldLength = k2To62; },
       "email.dat's old length is 2^62 or more"},
      {{}, [&](Journal& j) { texts(j).oldLength = k2To62 - 1; }, ""},
      {{.mailExisted = false},
       [&](Journal& j) { texts(j).oldLength = 355; },
       "email.dat did not exist but has an old length"},
      {{.mailExisted = false},
       [&](Journal& j) {
         headers(j).identity = {3, 0};
       },
       "email.hdr did not exist but has an identity"},
      {{},
       [](Journal& j) { j.log.identity = j.userFile.identity; },
       "two of its files have the same identity"},
      {{},
       [&](Journal& j) { headers(j).identity = texts(j).identity; },
       "two of its files have the same identity"},
      {{},
       [](Journal& j) { j.bulletin->identity = j.board.directory; },
       "one of its files has the current directory's identity"},
      {{},
       [](Journal& j) { j.userFile.identity = j.board.directory; },
       "one of its files has the current directory's identity"},
      // Alike only in the inode number, or only in the device: two files.
      {{},
       [](Journal& j) {
         j.log.identity = {j.userFile.identity.device + 1, j.userFile.identity.inode};
       },
       ""},
      {{},
       [](Journal& j) {
         j.log.identity = {j.board.directory.device, j.board.directory.inode + 99};
       },
       ""},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh journal, so changes do not add up from row to row.
    Journal journal = journalScene(c.scene).journal;
    c.change(journal);
    // encodeJournal writes a journal beyond the limits as it stands; it is decodeJournal that
    // refuses it.
    const JournalReading reading = decodeJournal(encodeJournal(journal));
    EXPECT_EQ(reading.fault, c.why.empty() ? JournalFault::None : JournalFault::OutOfLimits)
        << c.why;
    EXPECT_EQ(reading.why, c.why);
    EXPECT_EQ(reading.journal.has_value(), c.why.empty()) << c.why;
  }
}

// Bodies whose checksum holds but that no encoder makes: counts beyond what
// the body holds (taken before anything is allocated), bytes that are no
// flag, a body cut short or running on.
TEST(JournalTest, BodyThatHoldsNoJournalIsOutOfLimits) {
  const std::string body = bodyOf(encodeJournal(journalScene().journal));
  // Offsets in the body: the run's number and time (12 bytes), the data
  // directory's line (4 + 8) and the system directory's (4 + 3), the
  // directory's identity (16), its name (4 + 10), USERS.DAT's identity (16),
  // the count of users, then the first user's record number and flags.
  constexpr std::size_t kDataDir = 12, kDirectoryName = 47, kUserCount = 77, kFirstFlags = 85;
  // The log's entry follows the count and three users of 121 bytes each: 77 + 4 + 363 = 444.
  constexpr std::size_t kLogExisted = kUserCount + 4 + std::size_t{3} * 121;
  // The last 12 bytes are the count of pieces and two checksums, four bytes each.
  const std::size_t headersPieces = body.size() - 12;  // two pieces of email.hdr at the end
  // Overwrites bytes without changing the body's length, so the offsets behind them still hold.
  const auto with = [&](std::size_t at, std::string_view bytes) {
    std::string changed = body;
    changed.replace(at, bytes.size(), bytes);
    return changed;
  };
  // As a count or a length this is 4294967295, far more than any body here holds.
  const std::string ones = u32Bytes(0xFFFFFFFFu);
  // The same huge length gives different reasons: the data directory's line has a limit of 32767
  // that is checked first, while the directory's name simply runs past the body's end.
  const struct {
    std::string body;
    const char* why;
  } cases[] = {
      {"", "its body ends part way through an entry"},
      {body.substr(0, kLogExisted + 3), "its body ends part way through an entry"},
      {body.substr(0, body.size() - 1), "email.hdr's count of pieces is more than the body holds"},
      {body + "x", "its body holds bytes after its last entry"},
      {with(kUserCount, ones), "the count of users is more than the body holds"},
      {with(headersPieces, ones), "email.hdr's count of pieces is more than the body holds"},
      {with(kDataDir, ones), "the data directory's line is longer than 32767 bytes"},
      {with(kDirectoryName, ones), "its body ends part way through an entry"},
      {with(kFirstFlags, "\2"), "a user's flags byte is neither 0 nor 1"},
      {with(kLogExisted, "\2"), "RANKLOG.TXT's existed byte is neither 0 nor 1"},
  };
  for (const auto& c : cases) {
    // The length and checksum are made to fit each body, so the fault can only come from reading
    // its entries.
    const JournalReading reading = decodeJournal(framed(c.body));
    EXPECT_FALSE(reading.journal) << c.why;
    EXPECT_EQ(reading.fault, JournalFault::OutOfLimits) << c.why;
    EXPECT_EQ(reading.why, c.why);
  }
  // The unchanged body is taken, which shows that the faults above come from the changes and not
  // from the frame.
  EXPECT_TRUE(decodeJournal(framed(body)).journal);
  std::string reserved = framed(body);
  // Byte 19 is in the header, outside the checksum, so it can be changed without making a new one.
  reserved[19] = 1;
  EXPECT_EQ(decodeJournal(reserved).why, "its header's byte 19 is not 0");
}

TEST(JournalTest, PiecesAre512BytesTheLastOneShorter) {
  // 1025 bytes make pieces of 512, 512 and 1.
  std::string bytes(1025, 'a');
  // Byte 600 falls in the second piece, so its checksum differs from the first one's and a mix-up
  // of the two would show.
  bytes[600] = 'b';
  const std::string_view view(bytes);
  EXPECT_EQ(pieceChecksums(bytes),
            (std::vector<std::uint32_t>{crc32c(view.substr(0, 512)), crc32c(view.substr(512, 512)),
                                        crc32c("a")}));
  // An exact multiple of 512 must not add an empty piece at the end.
  EXPECT_EQ(pieceChecksums(view.substr(0, 512)).size(), 1u);
  EXPECT_TRUE(pieceChecksums("").empty());
}

// Only the inode number counts here, so a journal still fits its board after a remount. The check
// for two files with the same identity is stricter and needs both numbers to be equal.
TEST(JournalTest, BoardFileIsKnownByItsInodeNumber) {
  const FileIdentity recorded{0x801, 4242};
  EXPECT_TRUE(sameBoardFile(recorded, recorded));
  EXPECT_TRUE(sameBoardFile(recorded, {0x2a, 4242}));  // remounted: another device number
  EXPECT_FALSE(sameBoardFile(recorded, {0x801, 4243}));
}

}  // namespace
}  // namespace tierling

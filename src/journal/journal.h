#ifndef TIERLING_JOURNAL_JOURNAL_H_
#define TIERLING_JOURNAL_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace tierling {

// The undo journal TIERLING.UND: what a run needs to put every board file
// back as it found it, written whole before the run's first write to a board
// file. doc/journal.md describes the file byte by byte.

// Where the journal's run stands. The state is kept outside the checksummed
// body, so a kill while it is changed cannot make a whole journal look torn.
enum class JournalState {
  Unfinished,  // written before the run's first board write; the run has not ended well
  Complete,    // the run wrote everything and flushed it
  Undone,      // put back by tierling --undo or by the next run
};

// The board the journal belongs to: the two directory lines of TIERLING.CFG
// as the run read them (an undo looks the board's files up from these,
// never from TIERLING.CFG, which may have been mended since), and the
// current directory's identity, which a copy of the board does not share.
struct JournalBoard {
  std::string dataDir;    // TIERLING.CFG's first line, byte for byte
  std::string systemDir;  // its second
  FileIdentity directory;
  std::string directoryName;  // the current directory's host path, for messages only

  bool operator==(const JournalBoard&) const = default;
};

// One user record the run writes: record 1's title, or a user's level and title.
struct JournalUser {
  std::int32_t record = 0;
  std::string nameField;      // the record's name field as found: length byte and 37 bytes
  bool levelWritten = false;  // false for record 1, whose title alone is written
  char oldLevel = 0;
  char newLevel = 0;
  std::string oldTitle;  // the whole title field (38 bytes) as found
  std::string newTitle;  // the whole title field as the run leaves it

  bool operator==(const JournalUser&) const = default;
};

// USERS.DAT, which exists whenever a run gets as far as its journal.
struct JournalUserFile {
  FileIdentity identity;
  std::vector<JournalUser> users;  // in strictly increasing record number

  bool operator==(const JournalUserFile&) const = default;
};

// RANKLOG.TXT: the run writes `block` at `blockStart` (an old end-of-file mark
// among the last bytes, else the end) and never shortens the file.
struct JournalLog {
  bool existed = false;
  FileIdentity identity;  // when it existed
  std::int64_t oldLength = 0;
  std::int64_t blockStart = 0;
  std::string oldTail;  // the old bytes from blockStart to oldLength (at most 128)
  std::string block;

  bool operator==(const JournalLog&) const = default;
};

// promoted.ans: the run writes the new content over the old from byte 0 and
// cuts the file to its length.
struct JournalBulletin {
  bool existed = false;
  FileIdentity identity;  // when it existed
  std::string oldContent;
  std::string newContent;

  bool operator==(const JournalBulletin&) const = default;
};

// The size of the pieces that what a run appends to the message base is
// checked in: a disk writes its sectors of one write in any order.
inline constexpr std::int64_t kJournalPieceSize = 512;

// email.dat or email.hdr: the run appends `recordCount` records at the old end.
struct JournalAppend {
  bool existed = false;
  FileIdentity identity;  // when it existed
  std::int64_t oldLength = 0;
  std::uint32_t recordSize = 0;  // 355 for email.dat, 326 for email.hdr
  std::uint32_t recordCount = 0;
  // The checksum of each 512-byte piece of the appended bytes, from the old
  // end on; the last piece may be shorter.
  std::vector<std::uint32_t> pieceChecksums;

  std::int64_t appendedLength() const {
    return static_cast<std::int64_t>(recordSize) * static_cast<std::int64_t>(recordCount);
  }
  std::int64_t newLength() const { return oldLength + appendedLength(); }

  bool operator==(const JournalAppend&) const = default;
};

struct JournalMessageBase {
  JournalAppend texts;    // email.dat
  JournalAppend headers;  // email.hdr

  bool operator==(const JournalMessageBase&) const = default;
};

struct Journal {
  JournalState state = JournalState::Unfinished;
  // Counts the board's runs: one more than the journal it replaced had, 1
  // for the first.
  std::uint32_t runNumber = 1;
  ClockReading runTime;  // when the run began writing
  JournalBoard board;
  JournalUserFile userFile;
  JournalLog log;
  std::optional<JournalBulletin> bulletin;  // only a run with a flagged user has them
  std::optional<JournalMessageBase> messageBase;

  bool operator==(const Journal&) const = default;
};

// The format's limits: a journal beyond them was not written by a run.
inline constexpr std::int64_t kJournalHeaderSize = 28;
inline constexpr std::int64_t kLargestJournal = std::int64_t{4} << 20;       // 4 MiB
inline constexpr std::int64_t kLargestKeptBulletin = std::int64_t{1} << 20;  // 1 MiB
inline constexpr std::size_t kLargestLogTail = 128;

// The checksums of the 512-byte pieces of `bytes`.
std::vector<std::uint32_t> pieceChecksums(std::string_view bytes);

// Whether the file found at a board file's name now is the one the journal
// recorded there. Only inode numbers are compared: NFS and btrfs give a file
// system another device number after a remount or a reboot, while its files
// keep their inode numbers; a copy of the board has new ones throughout.
bool sameBoardFile(const FileIdentity& recorded, const FileIdentity& now);

// The journal's bytes: header, then body.
std::string encodeJournal(const Journal& journal);

// The byte at kJournalStateOffset that holds a state. Any other byte there
// reads as Unfinished: the body is whole, and only a rollback is safe.
char journalStateByte(JournalState state);
inline constexpr std::int64_t kJournalStateOffset = 18;

// What a journal read back is.
enum class JournalFault {
  None,         // whole, of this format
  Torn,         // cut short or its checksum wrong: its run was stopped while writing it
  OutOfLimits,  // whole, but beyond what a run writes: not made by a run of this program
  OldVersion,   // of an earlier format version (oldState tells its state)
  NotAJournal,  // another magic, or a version this program does not know
};

struct JournalReading {
  std::optional<Journal> journal;  // when fault is None
  JournalFault fault = JournalFault::None;
  std::string why;            // when not None, one phrase, such as "its checksum is wrong"
  std::uint16_t version = 0;  // the format version the header names, when it has one
  JournalState oldState = JournalState::Unfinished;  // for OldVersion: the state byte read
};

// The body's length that the header of `header` (its first
// kJournalHeaderSize bytes) gives, or nothing when they are not a journal
// header of a version this program reads: a reader asks this before it
// reads the rest.
std::optional<std::int64_t> journalBodyLength(std::string_view header);

JournalReading decodeJournal(std::string_view bytes);

}  // namespace tierling

#endif  // TIERLING_JOURNAL_JOURNAL_H_

#ifndef TIERLING_JOURNAL_JOURNAL_H_
#define TIERLING_JOURNAL_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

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

struct JournalUserFile {
  std::string hostPath;
  std::vector<JournalUser> users;  // in increasing record number

  bool operator==(const JournalUserFile&) const = default;
};

// RANKLOG.TXT: the run writes `block` at `blockStart` (an old end-of-file mark
// among the last bytes, else the end) and never shortens the file.
struct JournalLog {
  std::string hostPath;
  bool existed = false;
  std::int64_t oldLength = 0;
  std::int64_t blockStart = 0;
  std::string oldTail;  // the old bytes from blockStart to oldLength, which the block covers
  std::string block;

  bool operator==(const JournalLog&) const = default;
};

// promoted.ans: the run writes the new content over the old from byte 0 and
// cuts the file to its length.
struct JournalBulletin {
  std::string hostPath;
  bool existed = false;
  std::string oldContent;
  std::string newContent;

  bool operator==(const JournalBulletin&) const = default;
};

// email.dat or email.hdr: the run appends records at the old end.
struct JournalAppend {
  std::string hostPath;
  bool existed = false;
  std::int64_t oldLength = 0;
  std::uint32_t recordSize = 0;
  std::vector<std::uint32_t> recordChecksums;  // CRC-32 of each record appended, in order

  std::int64_t newLength() const {
    return oldLength + static_cast<std::int64_t>(recordSize) *
                           static_cast<std::int64_t>(recordChecksums.size());
  }

  bool operator==(const JournalAppend&) const = default;
};

struct JournalMessageBase {
  JournalAppend texts;    // email.dat
  JournalAppend headers;  // email.hdr

  bool operator==(const JournalMessageBase&) const = default;
};

struct Journal {
  JournalState state = JournalState::Unfinished;
  ClockReading runTime;  // when the run began writing
  JournalUserFile userFile;
  JournalLog log;
  std::optional<JournalBulletin> bulletin;  // only a run with a flagged user has them
  std::optional<JournalMessageBase> messageBase;

  bool operator==(const Journal&) const = default;
};

// The journal's bytes: header, then body.
std::string encodeJournal(const Journal& journal);

// The byte at kJournalStateOffset that holds a state. Any other byte there
// reads as Unfinished: the body is whole, and only a rollback is safe.
char journalStateByte(JournalState state);
inline constexpr std::int64_t kJournalStateOffset = 18;

// A journal read back: whole, or torn (cut short, its checksum wrong, not a
// journal at all, or of a format this program does not know), with why.
struct JournalReading {
  std::optional<Journal> journal;
  std::string fault;  // when torn, one phrase, such as "its checksum is wrong"
};

JournalReading decodeJournal(std::string_view bytes);

}  // namespace tierling

#endif  // TIERLING_JOURNAL_JOURNAL_H_

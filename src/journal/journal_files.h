#ifndef TIERLING_JOURNAL_JOURNAL_FILES_H_
#define TIERLING_JOURNAL_JOURNAL_FILES_H_

#include <string>
#include <string_view>

#include "journal/journal.h"
#include "journal/rollback.h"

namespace tierling {

class FileSystem;

// The journal in the current directory, beside TIERLING.CFG, and the name a
// journal that is not taken is set aside under. Both are the run's own
// files: never reached through a link, trusted only when they are the run's.
inline constexpr std::string_view kJournalName = "TIERLING.UND";
inline constexpr std::string_view kSetAsideJournalName = "TIERLING.UNX";

// TIERLING.UND as it is found.
struct JournalFound {
  bool exists = false;
  JournalReading reading;  // when it exists

  // A whole journal of this format.
  bool whole() const { return exists && reading.fault == JournalFault::None; }
};

// Reads TIERLING.UND, opened as the run's own file (so one that is a link,
// not a regular file, another user's or writable by others stops the run
// with "Permission denied", left as it is). One larger than kLargestJournal
// is refused by its size with "Out of string space", before it is read; the
// rest is read only when its size agrees with its header.
JournalFound findJournal(FileSystem& files);

// Renames TIERLING.UND to TIERLING.UNX, over one that is there, and flushes
// the directory entry.
void setJournalAside(FileSystem& files);

// Writes the journal whole over any old one in one write, flushes it and,
// when the file is new, its directory entry. A new one can be read and
// written by its owner alone.
void writeJournal(const Journal& journal, FileSystem& files);

// Sets the journal's state: one byte written, then flushed.
void markJournal(JournalState state, FileSystem& files);

// Whether the journal was written in this board's directory: a copy of the
// board has a directory of its own.
bool journalOfThisBoard(const Journal& journal, FileSystem& files);

// What the journal's files hold now, as far as planRollback looks at them:
// each looked up afresh from the journal's directory lines, and one read of
// the window of each that may be put back (the journal's own file, or one
// the run made that is a regular file and no link).
BoardNow readBoardNow(const Journal& journal, FileSystem& files);

// Carries out the plan in its order: each file's writes and cut-back, then
// its flush; or its removal, then the flush of its directory entry. A file
// is written only when it is still the one readBoardNow found.
void applyRollback(const RollbackPlan& plan, FileSystem& files);

}  // namespace tierling

#endif  // TIERLING_JOURNAL_JOURNAL_FILES_H_

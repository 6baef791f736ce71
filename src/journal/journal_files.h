#ifndef TIERLING_JOURNAL_JOURNAL_FILES_H_
#define TIERLING_JOURNAL_JOURNAL_FILES_H_

#include <string>
#include <string_view>

#include "journal/journal.h"
#include "journal/rollback.h"

namespace tierling {

class FileSystem;

// The journal in the current directory, beside TIERLING.CFG, and the name a
// torn one is set aside under.
inline constexpr std::string_view kJournalName = "TIERLING.UND";
inline constexpr std::string_view kTornJournalName = "TIERLING.UNX";

// TIERLING.UND as it is found.
struct JournalFound {
  std::string hostPath;  // where it is, or where a run would write it
  bool exists = false;
  JournalReading reading;  // when it exists

  bool torn() const { return exists && !reading.journal; }
};

JournalFound findJournal(FileSystem& files);

// Renames a torn journal to TIERLING.UNX, over one that is there, and
// flushes the directory entry. Returns the new name's host path.
std::string setTornJournalAside(const JournalFound& found, FileSystem& files);

// Writes the journal whole over any old one at `hostPath` in one write,
// flushes it and, when the file is new, its directory entry.
void writeJournal(const Journal& journal, const std::string& hostPath, FileSystem& files);

// Sets the journal's state: one byte written, then flushed.
void markJournal(JournalState state, const std::string& hostPath, FileSystem& files);

// What the journal's files hold now, as far as planRollback looks at them:
// one read of each file's window.
BoardNow readBoardNow(const Journal& journal, FileSystem& files);

// Carries out the plan in its order: each file's writes and cut-back, then
// its flush; or its removal, then the flush of its directory entry.
void applyRollback(const RollbackPlan& plan, FileSystem& files);

}  // namespace tierling

#endif  // TIERLING_JOURNAL_JOURNAL_FILES_H_

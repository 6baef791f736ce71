#ifndef TIERLING_RUN_RUN_JOURNAL_H_
#define TIERLING_RUN_RUN_JOURNAL_H_

#include <string>

#include "journal/journal.h"
#include "platform/clock.h"

namespace tierling {

class FileSystem;
struct RankedBoard;

// The journal of the run about to write `board`, at the clock reading its log
// block will show: each board file's host path, what the run will change in
// it as it is now, and what it will write. Reads the old bytes it needs
// (record 1 and the flagged users' fields, the log's tail, the old bulletin,
// the message base's lengths) and writes nothing.
// REQUIRES: the check before writing has passed.
Journal journalForRun(const RankedBoard& board, const ClockReading& now, FileSystem& files);

// Flushes every board file the journal names that the run wrote, and the
// directory entry of each one it made: what the journal's mark "complete"
// promises is then on the disk.
void flushBoardFiles(const Journal& journal, FileSystem& files);

}  // namespace tierling

#endif  // TIERLING_RUN_RUN_JOURNAL_H_

#ifndef TIERLING_RUN_RUN_JOURNAL_H_
#define TIERLING_RUN_RUN_JOURNAL_H_

#include <optional>
#include <string>

#include "base/run_error.h"
#include "journal/journal.h"
#include "notices/promotion_mail.h"
#include "platform/clock.h"

namespace tierling {

class FileSystem;
struct RankedBoard;

// What a run writes into the notices, composed before its first write, so
// that the journal records the very bytes the stages then write.
struct NoticeWrites {
  std::string logBlock;
  std::optional<std::string> bulletin;  // only when a user is flagged,
  std::optional<PromotionMail> mail;    // and so the mail
};

// The notices for `board` at the clock reading its log block shows. Reads
// the mail's templates, with `stage` on the e-mail stage, and writes nothing.
NoticeWrites composeNotices(const RankedBoard& board, const ClockReading& now, FileSystem& files,
                            Stage& stage);

// The journal of the run about to write `board` and `notices`: each board
// file's host path, what the run will change in it as it is now, and what it
// will write. Reads the old bytes it needs (record 1 and the flagged users'
// fields, the log's tail, the old bulletin, the message base's lengths) and
// writes nothing.
// REQUIRES: the check before writing has passed.
Journal journalForRun(const RankedBoard& board, const NoticeWrites& notices,
                      const ClockReading& now, FileSystem& files);

// Flushes the directory entry of each board file the run made (the stages
// flush the files they write): what the journal's mark "complete" promises
// is then on the disk.
void flushMadeEntries(const Journal& journal, FileSystem& files);

}  // namespace tierling

#endif  // TIERLING_RUN_RUN_JOURNAL_H_

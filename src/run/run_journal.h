#ifndef TIERLING_RUN_RUN_JOURNAL_H_
#define TIERLING_RUN_RUN_JOURNAL_H_

#include <cstdint>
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
// A log block too large for the journal is "Out of string space".
NoticeWrites composeNotices(const RankedBoard& board, const ClockReading& now, FileSystem& files,
                            Stage& stage);

// The journal of the run about to write `board` and `notices`: the board's
// directory lines and the current directory's identity, each board file's
// identity where it exists, what the run will change in it as it is now,
// and what it will write. Reads the old bytes it needs (record 1 and the
// flagged users' fields, the log's tail, the old bulletin, the message
// base's lengths) and writes nothing. `runNumber` counts the board's runs.
// REQUIRES: the check before writing has passed.
Journal journalForRun(const RankedBoard& board, const NoticeWrites& notices,
                      const ClockReading& now, std::uint32_t runNumber, FileSystem& files);

// The failure for an old promoted.ans of `length` bytes, more than the
// journal keeps of an old bulletin (kLargestKeptBulletin): `subject` names it.
FatalError oldBulletinTooLarge(const std::string& subject, std::int64_t length);

// Flushes the directory entry of each board file the run made (the stages
// flush the files they write): what the journal's mark "complete" promises
// is then on the disk.
void flushMadeEntries(const Journal& journal, FileSystem& files);

}  // namespace tierling

#endif  // TIERLING_RUN_RUN_JOURNAL_H_

#ifndef TIERLING_RUN_UNDO_H_
#define TIERLING_RUN_UNDO_H_

#include <optional>
#include <string>

#include "base/exit_status.h"
#include "base/run_error.h"
#include "journal/journal.h"
#include "journal/rollback.h"

namespace tierling {

class FileSystem;
class Terminal;

// "03-09-2024 at 02:30:16", the journal's time as its run's log block shows it,
// and "the run of 03-09-2024 at 02:30:16".
std::string runTimeText(const Journal& journal);
std::string runName(const Journal& journal);

// What a plan puts back and leaves alone, one "tierling: " line each: the
// files put back, for standard output; what is left alone, for standard error.
std::string putBackLines(const RollbackPlan& plan);
std::string leftAloneLines(const RollbackPlan& plan);

// tierling --undo in the current directory: takes back the run TIERLING.UND
// records, finished or not, and marks the journal undone. With no journal,
// or one undone already, says so on standard error and changes nothing; a
// torn one is set aside as TIERLING.UNX. Returns the exit status: 0,
// kExitPartialUndo, or the error's number after the fatal error report.
int runUndo(FileSystem& files, Terminal& terminal);

// The start of a run, after its lock and before the load. A torn journal is
// set aside; an unfinished one is rolled back as --undo would and marked
// undone; each is said on standard error. Returns the journal's host path,
// where the run writes its own; nothing when the rollback had to leave
// something alone: the run then writes nothing more. `stage` is set while
// the rollback is under way.
std::optional<std::string> rollBackEarlierRun(FileSystem& files, Terminal& terminal, Stage& stage);

}  // namespace tierling

#endif  // TIERLING_RUN_UNDO_H_

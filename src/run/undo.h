#ifndef TIERLING_RUN_UNDO_H_
#define TIERLING_RUN_UNDO_H_

#include <cstdint>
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
// Each file is named by its host path, looked up through `files`.
std::string repairName(const FileRepair& repair, FileSystem& files);
std::string putBackLines(const RollbackPlan& plan, FileSystem& files);
std::string leftAloneLines(const RollbackPlan& plan, FileSystem& files);

// tierling --undo in the current directory: takes back the run TIERLING.UND
// records, finished or not, and marks the journal undone. With no journal,
// or one undone already, says so on standard error and changes nothing; a
// torn one, one beyond the format's limits, or another program's is set
// aside as TIERLING.UNX. One that is not the run's own file (a link, another
// user's), an unfinished one of an earlier format, and one written in
// another board's directory (this board is a copy) stop it with "Permission
// denied" and are left as they are. Returns the exit status: 0,
// kExitPartialUndo, or the error's number after the fatal error report.
// With `quiet`, nothing goes to standard output: what it puts back is said
// only where something is left alone or it fails.
int runUndo(FileSystem& files, Terminal& terminal, bool quiet = false);

// The start of a run, after its lock and before the load. A journal that is
// not used is set aside (a torn one, one beyond the format's limits, a
// finished one of an earlier format or of another board's directory); an
// unfinished one is rolled back as --undo would and marked undone; each is
// said on standard error. One that --undo would refuse stops the run in the
// same way. Returns the run number of the journal found, which the run's
// own journal follows (0 for none); nothing when the rollback had to leave
// something alone: the run then writes nothing more. `stage` is set while
// the rollback is under way.
std::optional<std::uint32_t> rollBackEarlierRun(FileSystem& files, Terminal& terminal,
                                                Stage& stage);

}  // namespace tierling

#endif  // TIERLING_RUN_UNDO_H_

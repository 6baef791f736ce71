#ifndef TIERLING_RUN_WRITE_CHECK_H_
#define TIERLING_RUN_WRITE_CHECK_H_

#include <cstddef>
#include <functional>
#include <vector>

#include "base/run_error.h"

namespace tierling {

class FileSystem;
struct RankedBoard;

// One thing the check before writing makes sure of, standing in for a
// failure that a later stage would meet after USERS.DAT had been written.
struct WriteCheck {
  Stage stage;                    // the stage whose failure it stands in for
  std::size_t configurationLine;  // the TIERLING.CFG line it is about; 0 for none
  std::function<void()> run;      // throws the FatalError that stage would meet
  // Looks further at the file that the check before it opens, so it is made
  // only when that one passes.
  bool afterPrevious = false;
};

// What the check before writing looks at, in run order, for a board ranked
// and marked: that the undo journal TIERLING.UND can be written in the
// current directory (journal), the levels the update will write and USERS.DAT's write access
// (update), RANKLOG.TXT (log) and, when any user is marked, promoted.ans
// (bulletin: also that an old one is no larger than the undo journal keeps
// of it), the templates and the message base (e-mail). A file must be
// there or creatable, writable where the stage writes it, and not locked by
// another process; nothing is created, written or kept locked. `board` and
// `files` must outlive the checks.
std::vector<WriteCheck> writeChecks(const RankedBoard& board, FileSystem& files);

// Runs the checks in order; the first that fails throws, with `stage` on the
// stage it stands in for, so the report is the one that stage would give.
void checkBeforeWriting(const RankedBoard& board, FileSystem& files, Stage& stage);

}  // namespace tierling

#endif  // TIERLING_RUN_WRITE_CHECK_H_

/*
 * Takes back what an earlier run wrote to the board, either on request through runUndo or at the
 * start of the next run through rollBackEarlierRun. Both read the journal and sort it the same
 * way: missing, unusable, of another format or board, already undone, or due to be taken back. An
 * unusable journal is moved aside, while one that still matters but cannot be handled here stops
 * the program by an exception and stays in place. What remains goes through takeBack, which plans,
 * writes and then marks the journal undone. The resulting plan supplies both the messages and the
 * decision between a full and a partial result.
 */
#include "run/undo.h"

#include <memory>
#include <optional>

#include "display/null_display.h"
#include "journal/journal_files.h"
#include "notices/promotion_log.h"
#include "platform/file_system.h"
#include "platform/terminal.h"
#include "run/driver.h"
#include "run/report.h"
#include "text/code_page_437.h"
#include "users/user_file.h"

namespace tierling {
namespace {

constexpr std::string_view kLead = "tierling: ";

// The newline is part of the result, so lines can be joined with + and written in one call:
// line("a") + line("b") gives "tierling: a\ntierling: b\n".
std::string line(std::string_view text) { return std::string(kLead) + std::string(text) + "\n"; }

// "TIERLING.UND (/srv/bbs/TIERLING.UND)", safe on a terminal.
std::string journalShown(FileSystem& files) {
  return std::string(kJournalName) + " (" + withoutControlBytes(files.hostPath(kJournalName)) + ")";
}

std::string setAsideText() { return "set aside as " + std::string(kSetAsideJournalName); }

// The line for a journal that is set aside, by why it is not used.
std::string setAsideLine(const JournalFound& found, FileSystem& files) {
  const JournalReading& reading = found.reading;
  const std::string why = withoutControlBytes(reading.why);
  const std::string name = journalShown(files);
  switch (reading.fault) {
    case JournalFault::Torn:
      return line(name + " is torn (" + why +
                  "): its run was stopped while writing it, before it changed any board file; " +
                  setAsideText());
    case JournalFault::OutOfLimits:
      return line(name + " holds what no run of tierling writes (" + why +
                  "): it was not torn by a stopped run, and it is not used; " + setAsideText());
    // undo() refuses an old journal unless it is Undone, so the word "finished" is reached only
    // from rollBackEarlierRun, which sets aside both finished and undone ones.
    case JournalFault::OldVersion:
      return line(
          name + " is a journal of format version " + std::to_string(reading.version) +
          " of a run that " +
          (reading.oldState == JournalState::Undone ? "was taken back already" : "finished") +
          ", which this version does not take back; " + setAsideText());
    // Both leave the switch for the general line at the end. Callers come here only when the
    // journal is not whole.
    case JournalFault::NotAJournal:
    case JournalFault::None: break;
  }
  return line(name + " is not an undo journal of this program (" + why + "); " + setAsideText());
}

// A clause without a subject name or prefix, since it is used both as the reason in a refusal and
// in the middle of a set-aside line.
std::string otherBoardText(const Journal& journal) {
  return "it was written by a run of the board in " +
         withoutControlBytes(journal.board.directoryName) + " (directory inode " +
         std::to_string(journal.board.directory.inode) + "), not of this one, which is a copy";
}

// An unfinished journal that this program must not take back: the run or
// the undo stops here, and the journal stays as it is.
[[noreturn]] void refuseJournal(FileSystem& files, std::string reason) {
  throw FatalError(RunError::PermissionDenied, Operation::OpenExistingBytes,
                   {journalShown(files), std::move(reason)});
}

[[noreturn]] void refuseOldVersion(const JournalFound& found, FileSystem& files) {
  // Complete and Undone both count as finished here. rollBackEarlierRun calls this for unfinished
  // journals only, so the plain "a" wording comes from undo().
  const bool finished = found.reading.oldState != JournalState::Unfinished;
  refuseJournal(files, std::string("it is ") + (finished ? "a" : "an unfinished") +
                           " journal of format version " + std::to_string(found.reading.version) +
                           ", written by an earlier version of tierling: take its run back with "
                           "that version (tierling --undo) before this version runs");
}

[[noreturn]] void refuseOtherBoard(const Journal& journal, FileSystem& files) {
  refuseJournal(files, otherBoardText(journal) +
                           ": take that run back there with tierling --undo; or, if this copy is "
                           "a board of its own now, remove " +
                           std::string(kJournalName) + " here");
}

// Puts the board back as the journal says, and marks the journal undone.
RollbackPlan takeBack(const Journal& journal, FileSystem& files) {
  // The plan is made in full from the board's present state before anything is written. The mark
  // comes last: if applyRollback throws, it is not reached, and the journal is not recorded as
  // undone by a rollback that stopped halfway. A plan that leaves something alone is marked all
  // the same, so a second undo finds nothing to do.
  RollbackPlan plan = planRollback(journal, readBoardNow(journal, files));
  applyRollback(plan, files);
  markJournal(JournalState::Undone, files);
  return plan;
}

// The lock a run holds, on the journal's USERS.DAT as its lines name it now.
std::unique_ptr<FileLock> lockJournalUsers(const Journal& journal, FileSystem& files) {
  const std::string path = userFilePath(journalSettings(journal));
  // With no user file there is nothing to lock, and the undo goes on with a null lock.
  if (!files.facts(path)) return nullptr;
  return files.lock(path);
}

// The undo's own work; its failures go to runStopping. It holds the lock a
// run holds, on the journal's USERS.DAT, and reads the journal again under
// it: a run under way is not undone beneath it, and one that has just ended
// is undone as it left the journal.
int undo(FileSystem& files, Terminal& terminal, bool quiet, Stage& stage) {
  const auto say = [&](const std::string& lines) {
    if (!quiet) terminal.write(lines);
  };
  stage = Stage::Undo;
  JournalFound found = findJournal(files);
  std::unique_ptr<FileLock> lock;
  // Only a journal that may really be taken back is worth a lock; the other cases are answered
  // below without one.
  if (found.whole() && found.reading.journal->state != JournalState::Undone &&
      journalOfThisBoard(*found.reading.journal, files)) {
    lock = lockJournalUsers(*found.reading.journal, files);
    // The first reading only served to find which file to lock. This one replaces it, so every
    // check below is made again: if another undo finished in between, the state is now Undone and
    // the work stops there. References into `found` are taken only after this point, because the
    // assignment would invalidate them.
    found = findJournal(files);
  }
  if (!found.exists) {
    terminal.writeError(
        line("nothing to undo: there is no " + std::string(kJournalName) + " here"));
    return 0;
  }
  const JournalReading& reading = found.reading;
  if (reading.fault == JournalFault::OldVersion && reading.oldState != JournalState::Undone) {
    refuseOldVersion(found, files);
  }
  if (!found.whole()) {
    // The text is built while the journal still has its own name, and written only after the move
    // has succeeded, so a failed move is not announced as done.
    const std::string said = setAsideLine(found, files);
    setJournalAside(files);
    terminal.writeError(said + line("nothing to undo"));
    return 0;
  }
  const Journal& journal = *reading.journal;
  if (journal.state == JournalState::Undone) {
    terminal.writeError(line("nothing to undo: " + runName(journal) + " was taken back already"));
    return 0;
  }
  if (!journalOfThisBoard(journal, files)) refuseOtherBoard(journal, files);
  say(line("taking back " + runName(journal) +
           (journal.state == JournalState::Unfinished ? ", which did not finish" : "")));
  const RollbackPlan plan = takeBack(journal, files);
  say(putBackLines(plan, files));
  if (!plan.leavesSomethingAlone()) {
    say(line("the board is as it was before that run"));
    return 0;
  }
  // What was left alone goes to standard error even when `quiet` is set, and the exit status sets
  // this apart from a full undo, which returns 0.
  terminal.writeError(leftAloneLines(plan, files) +
                      line("the run is taken back only in part: what is named above was changed "
                           "since, and is left as it is"));
  return kExitPartialUndo;
}

}  // namespace

std::string runTimeText(const Journal& journal) {
  return formatDateText(journal.runTime) + " at " + formatTimeText(journal.runTime);
}

std::string runName(const Journal& journal) { return "the run of " + runTimeText(journal); }

std::string repairName(const FileRepair& repair, FileSystem& files) {
  return withoutControlBytes(files.hostPath(repair.dosPath));
}

std::string putBackLines(const RollbackPlan& plan, FileSystem& files) {
  std::string lines;
  for (const FileRepair& repair : plan.files) {
    // A file can appear in both listings: one with `putBack` set and two reasons in `leftAlone`
    // gives one line here and two in leftAloneLines. An empty `putBack` gives none.
    if (!repair.putBack.empty()) lines += line(repairName(repair, files) + ": " + repair.putBack);
  }
  return lines;
}

std::string leftAloneLines(const RollbackPlan& plan, FileSystem& files) {
  std::string lines;
  for (const FileRepair& repair : plan.files) {
    for (const std::string& why : repair.leftAlone) {
      lines += line("left alone: " + repairName(repair, files) + ": " + withoutControlBytes(why));
    }
  }
  return lines;
}

int runUndo(FileSystem& files, Terminal& terminal, bool quiet) {
  int status = 0;
  // `status` counts only when no failure came back; after an exception it still holds its initial
  // 0, so the report's number is returned instead.
  const std::optional<RunFailure> failure =
      runStopping([&](Stage& stage) { status = undo(files, terminal, quiet, stage); });
  if (!failure) return status;
  NullDisplay display;
  return reportFatalError(*failure, display, terminal);
}

std::optional<std::uint32_t> rollBackEarlierRun(FileSystem& files, Terminal& terminal,
                                                Stage& stage) {
  stage = Stage::Rollback;
  const JournalFound found = findJournal(files);
  if (!found.exists) return 0;
  const JournalReading& reading = found.reading;
  // Narrower than the test in undo(): a finished run of an old format does not stand in a new
  // run's way, so its journal is set aside below.
  if (reading.fault == JournalFault::OldVersion && reading.oldState == JournalState::Unfinished) {
    refuseOldVersion(found, files);
  }
  if (!found.whole()) {
    const std::string said = setAsideLine(found, files);
    setJournalAside(files);
    terminal.writeError(said);
    return 0;
  }
  const Journal& journal = *reading.journal;
  if (!journalOfThisBoard(journal, files)) {
    // Another board's unfinished journal is still needed to repair that board, so it is refused
    // rather than moved; a finished one is set aside.
    if (journal.state == JournalState::Unfinished) refuseOtherBoard(journal, files);
    const std::string said = line(journalShown(files) + ": " + otherBoardText(journal) +
                                  "; this board keeps a journal of its own: " + setAsideText());
    setJournalAside(files);
    terminal.writeError(said);
    return 0;
  }
  // Complete or Undone: the board needs no repair, the journal stays where it is, and only its
  // number is passed on.
  if (journal.state != JournalState::Unfinished) return journal.runNumber;
  terminal.writeError(
      line(runName(journal) + " did not finish: putting the board back as it was before it"));
  const RollbackPlan plan = takeBack(journal, files);
  terminal.writeError(putBackLines(plan, files));
  if (!plan.leavesSomethingAlone()) return journal.runNumber;
  terminal.writeError(leftAloneLines(plan, files) +
                      line("the board could be put back only in part: what is named above was "
                           "changed since; this run stops here and writes nothing"));
  // Empty, not 0, since 0 lets the run go on. takeBack has already marked the journal undone, so a
  // later run passes the state test above and is not stopped again by this journal.
  return std::nullopt;
}

}  // namespace tierling

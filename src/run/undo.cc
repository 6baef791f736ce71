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

namespace tierling {
namespace {

constexpr std::string_view kLead = "tierling: ";

std::string line(std::string_view text) { return std::string(kLead) + std::string(text) + "\n"; }

std::string tornLine(const JournalFound& found, const std::string& aside) {
  return line(found.hostPath + " is torn (" + found.reading.fault +
              "): its run was stopped while writing it, before it changed any board file; "
              "set aside as " +
              aside);
}

// Puts the board back as the journal says, and marks the journal undone.
RollbackPlan takeBack(const JournalFound& found, FileSystem& files) {
  const Journal& journal = *found.reading.journal;
  RollbackPlan plan = planRollback(journal, readBoardNow(journal, files));
  applyRollback(plan, files);
  markJournal(JournalState::Undone, found.hostPath, files);
  return plan;
}

bool toTakeBack(const JournalFound& found) {
  return found.exists && !found.torn() && found.reading.journal->state != JournalState::Undone;
}

// The undo's own work; its failures go to runStopping. It holds the lock a
// run holds, on the journal's USERS.DAT, and reads the journal again under
// it: a run under way is not undone beneath it, and one that has just ended
// is undone as it left the journal.
int undo(FileSystem& files, Terminal& terminal, Stage& stage) {
  stage = Stage::Undo;
  JournalFound found = findJournal(files);
  std::unique_ptr<FileLock> lock;
  if (toTakeBack(found) && files.hostEntryExists(found.reading.journal->userFile.hostPath)) {
    lock = files.lockHost(found.reading.journal->userFile.hostPath);
    found = findJournal(files);
  }
  if (!found.exists) {
    terminal.writeError(
        line("nothing to undo: there is no " + std::string(kJournalName) + " here"));
    return 0;
  }
  if (found.torn()) {
    const std::string aside = setTornJournalAside(found, files);
    terminal.writeError(tornLine(found, aside) + line("nothing to undo"));
    return 0;
  }
  const Journal& journal = *found.reading.journal;
  if (journal.state == JournalState::Undone) {
    terminal.writeError(line("nothing to undo: " + runName(journal) + " was taken back already"));
    return 0;
  }
  terminal.write(line("taking back " + runName(journal) +
                      (journal.state == JournalState::Unfinished ? ", which did not finish" : "")));
  const RollbackPlan plan = takeBack(found, files);
  terminal.write(putBackLines(plan));
  if (!plan.leavesSomethingAlone()) {
    terminal.write(line("the board is as it was before that run"));
    return 0;
  }
  terminal.writeError(leftAloneLines(plan) +
                      line("the run is taken back only in part: what is named above was changed "
                           "since, and is left as it is"));
  return kExitPartialUndo;
}

}  // namespace

std::string runTimeText(const Journal& journal) {
  return formatDateText(journal.runTime) + " at " + formatTimeText(journal.runTime);
}

std::string runName(const Journal& journal) { return "the run of " + runTimeText(journal); }

std::string putBackLines(const RollbackPlan& plan) {
  std::string lines;
  for (const FileRepair& repair : plan.files) {
    if (!repair.putBack.empty()) lines += line(repair.hostPath + ": " + repair.putBack);
  }
  return lines;
}

std::string leftAloneLines(const RollbackPlan& plan) {
  std::string lines;
  for (const FileRepair& repair : plan.files) {
    for (const std::string& why : repair.leftAlone) {
      lines += line("left alone: " + repair.hostPath + ": " + why);
    }
  }
  return lines;
}

int runUndo(FileSystem& files, Terminal& terminal) {
  int status = 0;
  const std::optional<RunFailure> failure =
      runStopping([&](Stage& stage) { status = undo(files, terminal, stage); });
  if (!failure) return status;
  NullDisplay display;
  return reportFatalError(*failure, display, terminal);
}

std::optional<std::string> rollBackEarlierRun(FileSystem& files, Terminal& terminal, Stage& stage) {
  stage = Stage::Rollback;
  const JournalFound found = findJournal(files);
  if (found.torn()) {
    terminal.writeError(tornLine(found, setTornJournalAside(found, files)));
    return found.hostPath;
  }
  if (!found.exists || found.reading.journal->state != JournalState::Unfinished) {
    return found.hostPath;
  }
  terminal.writeError(line(runName(*found.reading.journal) +
                           " did not finish: putting the board back as it was before it"));
  const RollbackPlan plan = takeBack(found, files);
  terminal.writeError(putBackLines(plan));
  if (!plan.leavesSomethingAlone()) return found.hostPath;
  terminal.writeError(leftAloneLines(plan) +
                      line("the board could be put back only in part: what is named above was "
                           "changed since; this run stops here and writes nothing"));
  return std::nullopt;
}

}  // namespace tierling

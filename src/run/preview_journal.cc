/*
 * Composes the preview's section on the undo journal, and at most one warning. The entry point
 * runs the inspection inside runStopping, so a fatal error met on the way becomes text instead of
 * ending the preview. The inspection narrows step by step: no journal, one that cannot be used,
 * one of another board, one already undone. Each of these ends it early, and only what is left
 * gets a rollback planned against the board as it is now. Section and warning collect in one
 * JournalPreview passed by reference.
 */
#include "run/preview_journal.h"

#include "journal/journal_files.h"
#include "journal/rollback.h"
#include "run/driver.h"
#include "run/report.h"
#include "run/undo.h"
#include "text/code_page_437.h"

namespace tierling {
namespace {

constexpr std::string_view kIndent = "  ";
constexpr std::size_t kLabelWidth = 22;

// Pads so that the value starts after 22 columns: "State" takes 2 + 5 and gets 15 blanks. The min
// keeps the unsigned subtraction from wrapping round for a label of more than 20 characters, which
// gets no blank at all.
std::string labelled(std::string_view label, std::string_view value) {
  std::string line(kIndent);
  line += label;
  line.append(kLabelWidth - std::min(kLabelWidth, label.size() + kIndent.size()), ' ');
  line += value;
  return line + "\n";
}

const char* stateText(JournalState state) {
  switch (state) {
    case JournalState::Unfinished:
      return "unfinished: the run did not end well; the next run takes it back first";
    case JournalState::Complete: return "complete: tierling --undo takes the run back";
    case JournalState::Undone: return "undone: there is nothing left to take back";
  }
  return "";
}

// Sorts the plan into two lists in one pass. A file can stand in both, since what is put back and
// what is left alone are tested separately, and it has one line in the second for each reason.
std::string repairLines(const RollbackPlan& plan, FileSystem& files) {
  std::string putBack, leftAlone;
  for (const FileRepair& repair : plan.files) {
    if (!repair.putBack.empty()) {
      putBack +=
          std::string(kIndent) + "  " + repairName(repair, files) + ": " + repair.putBack + "\n";
    }
    for (const std::string& why : repair.leftAlone) {
      leftAlone += std::string(kIndent) + "  " + repairName(repair, files) + ": " +
                   withoutControlBytes(why) + "\n";
    }
  }
  std::string lines;
  if (!putBack.empty()) lines += std::string(kIndent) + "Undo would put back:\n" + putBack;
  if (putBack.empty())
    lines += std::string(kIndent) +
             "Undo would put nothing back: the board "
             "holds what that run found\n";
  if (!leftAlone.empty()) {
    lines += std::string(kIndent) + "and leave alone what was changed since:\n" + leftAlone;
  }
  return lines;
}

// What the next run does with a journal it does not use.
std::string notUsedText(const JournalReading& reading) {
  const std::string why = withoutControlBytes(reading.why);
  // The faults that break out of the switch share the sentence after it; the others return their
  // own.
  switch (reading.fault) {
    case JournalFault::Torn:
      return "torn (" + why + "): its run changed no board file; the next run sets it aside as " +
             std::string(kSetAsideJournalName);
    case JournalFault::OldVersion:
      if (reading.oldState == JournalState::Unfinished) {
        return "unfinished, of format version " + std::to_string(reading.version) +
               ": the next run stops; take it back with the version of tierling that wrote it";
      }
      return "of format version " + std::to_string(reading.version) +
             ", finished: the next run sets it aside as " + std::string(kSetAsideJournalName);
    case JournalFault::OutOfLimits:
    case JournalFault::NotAJournal:
    case JournalFault::None: break;
  }
  return "not a journal a run writes (" + why + "): the next run sets it aside as " +
         std::string(kSetAsideJournalName);
}

void addJournal(JournalPreview& preview, FileSystem& files) {
  std::string& out = preview.section;
  const JournalFound found = findJournal(files);
  if (!found.exists) {
    out += std::string(kIndent) + "none: a run writes it before it changes any board file\n";
    return;
  }
  out += labelled("File", withoutControlBytes(files.hostPath(kJournalName)));
  if (!found.whole()) {
    out += labelled("State", notUsedText(found.reading));
    if (found.reading.fault == JournalFault::OldVersion &&
        found.reading.oldState == JournalState::Unfinished) {
      preview.warning = std::string(kJournalName) +
                        " is an unfinished journal of an earlier format: the next run stops "
                        "before it writes anything";
    }
    return;
  }
  // Only a whole reading gets this far, so there is a journal to dereference.
  const Journal& journal = *found.reading.journal;
  out += labelled("Run", runTimeText(journal));
  if (!journalOfThisBoard(journal, files)) {
    out += labelled("State", "of another board: it was written in " +
                                 withoutControlBytes(journal.board.directoryName) +
                                 ", and this board is a copy");
    if (journal.state == JournalState::Unfinished) {
      preview.warning = std::string(kJournalName) +
                        " is an unfinished journal of another board (this one is a copy): the "
                        "next run stops before it writes anything";
    }
    return;
  }
  out += labelled("State", stateText(journal.state));
  // An undone journal gets no plan: comparing it with the board would list repairs that nobody is
  // going to make.
  if (journal.state == JournalState::Undone) return;
  out += repairLines(planRollback(journal, readBoardNow(journal, files)), files);
  if (journal.state == JournalState::Unfinished) {
    preview.warning = runName(journal) +
                      " did not finish: the next run first puts the board back as it was before "
                      "it (" +
                      std::string(kJournalName) + ")";
  }
}

}  // namespace

JournalPreview previewJournal(FileSystem& files) {
  JournalPreview preview;
  preview.section = "\nUndo journal, " + std::string(kJournalName) + "\n";
  // The section is filled through a reference, so lines added before a failure stay, and the
  // "refused" line follows them.
  const std::optional<RunFailure> failure = runStopping([&](Stage& stage) {
    stage = Stage::Rollback;  // where a run would meet it
    addJournal(preview, files);
  });
  // A failure sets a warning too, quoting the line a run would stop with.
  if (failure) {
    const std::string text = failureDetailText(failure->error, failure->detail);
    preview.section += labelled("State", "refused: " + text);
    preview.warning = "a run stops before it writes anything, with \"" +
                      fatalErrorLine(failure->error, failure->place) + "\": " + text;
  }
  return preview;
}

}  // namespace tierling

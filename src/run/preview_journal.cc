#include "run/preview_journal.h"

#include "journal/journal_files.h"
#include "journal/rollback.h"
#include "run/undo.h"

namespace tierling {
namespace {

constexpr std::string_view kIndent = "  ";
constexpr std::size_t kLabelWidth = 22;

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

std::string repairLines(const RollbackPlan& plan) {
  std::string putBack, leftAlone;
  for (const FileRepair& repair : plan.files) {
    if (!repair.putBack.empty()) {
      putBack += std::string(kIndent) + "  " + repair.hostPath + ": " + repair.putBack + "\n";
    }
    for (const std::string& why : repair.leftAlone) {
      leftAlone += std::string(kIndent) + "  " + repair.hostPath + ": " + why + "\n";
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

}  // namespace

JournalPreview previewJournal(FileSystem& files) {
  JournalPreview preview;
  std::string& out = preview.section;
  out = "\nUndo journal, " + std::string(kJournalName) + "\n";
  const JournalFound found = findJournal(files);
  if (!found.exists) {
    out += std::string(kIndent) + "none: a run writes it before it changes any board file\n";
    return preview;
  }
  out += labelled("File", found.hostPath);
  if (found.torn()) {
    out += labelled("State", "torn (" + found.reading.fault +
                                 "): its run changed no board file; the next run sets it "
                                 "aside as " +
                                 std::string(kTornJournalName));
    return preview;
  }
  const Journal& journal = *found.reading.journal;
  out += labelled("Run", runTimeText(journal));
  out += labelled("State", stateText(journal.state));
  if (journal.state == JournalState::Undone) return preview;
  out += repairLines(planRollback(journal, readBoardNow(journal, files)));
  if (journal.state == JournalState::Unfinished) {
    preview.warning = runName(journal) +
                      " did not finish: the next run first puts the board back as it was before "
                      "it (" +
                      std::string(kJournalName) + ")";
  }
  return preview;
}

}  // namespace tierling

#ifndef TIERLING_TESTING_EXPECTED_BOARD_H_
#define TIERLING_TESTING_EXPECTED_BOARD_H_

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "journal/journal.h"
#include "testing/board_builder.h"
#include "testing/tree_snapshot.h"

namespace tierling::testing {

// What a run must write, built from the plan's hand-worked outcomes.

bool anyFlagged(const BoardPlan& plan);
// The plan with every user's outcome "left alone", as a second run finds it.
BoardPlan nothingFlagged(BoardPlan plan);

std::string expectedUserFile(std::string original, const BoardPlan& plan);
// The run's log block; the clock texts read "MM-DD-YYYY" and "HH:MM:SS".
std::string expectedLogBlock(const BoardPlan& plan);
std::string expectedBulletin(const BoardPlan& plan);
// The records appended to email.hdr / email.dat, built on the templates.
std::string expectedHeaders(const BoardPlan& plan, std::string_view headerTemplate);
std::string expectedTexts(const BoardPlan& plan, std::string_view textTemplate);

// Checks every log header from `from` on: its date and time have the shape
// MM-DD-YYYY and HH:MM:SS and lie within a minute of this machine's clock
// now (a test failure otherwise). Returns the log with them masked as in
// expectedLogBlock.
std::string maskClockTexts(std::string log, std::size_t from);

// The tree a run must leave: every file's bytes, and the files that it may
// create or change.
struct ExpectedTree {
  std::map<std::string, std::string> files;  // files and symlinks (their targets)
  std::set<std::string> directories;
  std::set<std::string> writable;
  std::string logPath;                           // relative
  std::size_t logBlockFrom = std::string::npos;  // where this run's log block starts
  // The state the run leaves its undo journal TIERLING.UND in, when it writes
  // one: a whole journal is all that is checked of it here.
  std::optional<JournalState> journal;
};

// How far a run gets: the stage it fails in, or Finished.
// BeforeWriting: the check before the first write stops the run (whichever
// stage's failure it stands in for), so the screen shows what the load left
// and no file has changed.
enum class RunStop { Configuration, Load, BeforeWriting, Update, Log, Bulletin, Mail, Finished };

// The tree after a run of `plan` that stops in `stop`, given the tree
// `before` it: the files of the stages that completed hold what those stages
// write; a failing stage and every later one leave their files as they were.
// A run that gets past the check before writing leaves its journal, marked
// complete once the run is finished.
ExpectedTree expectedTree(const TreeSnapshot& before, const BoardFixture& board,
                          const BoardPlan& plan, RunStop stop);
// Test failures for every difference, and for any file outside `writable`
// that was created or changed, or any entry removed.
void expectTree(const TreeSnapshot& before, const TreeSnapshot& after,
                const ExpectedTree& expected);

// What the program prints with its output not a terminal: the status lines
// of the stages up to `stop` and, after a failure, the report line.
std::string expectedOutput(RunStop stop, bool flagged, std::string_view reportLine = "");

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_EXPECTED_BOARD_H_

#ifndef TIERLING_RUN_DRIVER_H_
#define TIERLING_RUN_DRIVER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "base/settings.h"
#include "users/user_file.h"

namespace tierling {

class Clock;
class Display;
class FileSystem;
class Terminal;

// What a run works with; owned by the caller.
struct RunPlatform {
  FileSystem& files;
  Display& display;
  Terminal& terminal;
  Clock& clock;
};

// The board as the stages before the first write leave it: the configuration,
// and the users ranked and marked (title rule included), with USERS.DAT still
// open.
struct RankedBoard {
  Configuration config;
  LoadedUsers loaded;
  std::vector<std::int16_t> loadedLevels;  // by record number from record 2, as read
};

// Configuration, load, ranking and the title rule: what a run and the preview
// both do before a run writes. `stage` is kept on the stage under way. The
// run then checks, before its first write, what the later stages need
// (run/write_check.h); the preview shows what that check finds.
RankedBoard rankBoard(FileSystem& files, Display& display, Stage& stage);

// A failure that stopped the stages: its error, the place to report and
// what it is about.
struct RunFailure {
  RunError error;
  std::string place;
  FailureDetail detail;
  Stage stage = Stage::Start;  // the stage the place names
};

// Runs `stages`, which keeps the stage variable it is given on the stage
// under way. Returns the failure that stopped them, if any: the program's one
// catch, for a FatalError and for memory running out.
std::optional<RunFailure> runStopping(const std::function<void(Stage&)>& stages);

// One ranking pass from the banner to "All done!", kept in the undo journal
// TIERLING.UND: an earlier run's unfinished journal is rolled back first, once
// USERS.DAT is locked; this run's journal is written and flushed before its
// first write and marked complete after its last. Returns the exit status: 0
// after a normal end, the error's number after a fatal error report, and
// kExitPartialUndo when the rollback had to leave something alone (the run
// then writes nothing more).
int runTierling(RunPlatform& platform);

}  // namespace tierling

#endif  // TIERLING_RUN_DRIVER_H_

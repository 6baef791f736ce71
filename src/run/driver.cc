#include "run/driver.h"

#include <new>
#include <utility>

#include "base/exit_status.h"
#include "base/run_error.h"
#include "config/configuration.h"
#include "display/display.h"
#include "journal/journal_files.h"
#include "notices/bulletin.h"
#include "notices/promotion_log.h"
#include "notices/promotion_mail.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "ranking/ranking.h"
#include "run/report.h"
#include "run/run_journal.h"
#include "run/undo.h"
#include "run/write_check.h"
#include "users/user_file.h"

namespace tierling {
namespace {

std::vector<std::int16_t> levelsOf(const UserTable& users) {
  std::vector<std::int16_t> levels;
  for (std::int32_t i = UserTable::kFirstUser; i <= users.lastUser(); ++i) {
    levels.push_back(users[i].securityLevel);
  }
  return levels;
}

// The ranking and the title rule over the users as loaded.
void rankLoaded(RankedBoard& board, Stage& stage) {
  UserTable& users = board.loaded.users;
  const std::int32_t lastUser = board.loaded.lastUser;
  const RankTable& ranks = board.config.ranks;
  board.loadedLevels = levelsOf(users);

  // The title rule is pure, so it runs here, before the update stage writes
  // record 1's title: the bytes written are the same.
  stage = Stage::Ranking;
  assignRanks(users, lastUser, ranks);
  applyPromotions(users, lastUser, ranks);
  flagTitleChanges(users, lastUser, ranks);
}

// rankBoard as a run does it: once USERS.DAT is locked and before it is
// read, an earlier run's unfinished journal is rolled back. Returns the run
// number of the journal found (0 for none); nothing when that rollback had
// to leave something alone: the run goes no further.
std::optional<std::uint32_t> rankBoardForRun(RunPlatform& platform, Stage& stage,
                                             RankedBoard& board) {
  stage = Stage::Configuration;
  board.config = readConfiguration(platform.files, platform.display);
  const RunSettings& settings = board.config.settings;
  stage = Stage::Load;
  std::unique_ptr<FileLock> lock = lockUserFile(settings, platform.files, platform.display);
  const std::optional<std::uint32_t> earlierRun =
      rollBackEarlierRun(platform.files, platform.terminal, stage);
  if (!earlierRun) return std::nullopt;
  stage = Stage::Load;
  board.loaded = loadLockedUsers(settings, std::move(lock), platform.files, platform.display);
  rankLoaded(board, stage);
  return earlierRun;
}

// The stages in run order. `stage` always names the stage under way, so a
// failure can be reported with its place. Whatever is open when a stage
// throws is closed as the exception leaves this function. `journalWritten`
// is set once the undo journal is on the disk, before the first board write.
// Returns the exit status of a run that ends without a fatal error.
int runStages(RunPlatform& platform, Stage& stage, bool& journalWritten) {
  Display& display = platform.display;
  FileSystem& files = platform.files;

  stage = Stage::Banner;
  display.showBanner();

  RankedBoard board;
  const std::optional<std::uint32_t> earlierRun = rankBoardForRun(platform, stage, board);
  if (!earlierRun) {
    display.flush();
    return kExitPartialUndo;
  }
  checkBeforeWriting(board, files, stage);
  const RunSettings& settings = board.config.settings;
  const RankTable& ranks = board.config.ranks;

  // The journal, whole and on the disk, before the first byte of a board file.
  stage = Stage::Journal;
  const ClockReading now = platform.clock.now();
  const NoticeWrites notices = composeNotices(board, now, files, stage);
  stage = Stage::Journal;
  const Journal journal = journalForRun(board, notices, now, *earlierRun + 1, files);
  writeJournal(journal, files);
  journalWritten = true;

  stage = Stage::Update;
  updateUserFile(board.loaded, ranks, settings, display);

  stage = Stage::Log;
  appendLogBlock(settings, notices.logBlock, files, display);

  MessageBase messageBase;
  if (notices.bulletin) {
    stage = Stage::Bulletin;
    writeComposedBulletin(settings, *notices.bulletin, files, display);
    stage = Stage::Mail;
    messageBase = sendComposedMail(settings, *notices.mail, files, display);
  }

  // The message base is closed, the new files' directory entries flushed
  // (each stage flushed the files it wrote) and the journal marked complete
  // before "All done!" is shown, so a failing close or flush is never
  // reported under a line that says the run went well.
  stage = Stage::Closing;
  if (messageBase.headers) messageBase.headers->close();
  if (messageBase.texts) messageBase.texts->close();
  stage = Stage::Journal;
  flushMadeEntries(journal, files);
  markJournal(JournalState::Complete, files);
  stage = Stage::Closing;
  display.showClosingLine();
  display.flush();
  return kExitNormal;
}

// Said after the report of a configuration stage that stopped on a
// TIERLING.CFG whose lines end in LF alone, as a Linux editor saves them.
constexpr char kLineFeedsAlone[] =
    "tierling: TIERLING.CFG's lines end in LF alone; a run reads lines that end in CR LF, as DOS "
    "writes them: convert it (for example with unix2dos TIERLING.CFG)\n";

// The hint for a failure: after a configuration stage that stopped, whether
// TIERLING.CFG's lines end in LF alone (read again, as far as it reads at all).
std::string hintFor(const RunFailure& failure, FileSystem& files) {
  if (failure.stage != Stage::Configuration) return "";
  bool lineFeedsAlone = false;
  runStopping(
      [&](Stage&) { lineFeedsAlone = endsLinesInLineFeedAlone(readConfigurationBytes(files)); });
  return lineFeedsAlone ? kLineFeedsAlone : "";
}

// Said after the report of a run that stopped once it had begun writing.
constexpr char kTakenBackLater[] =
    "tierling: this run stopped after it began writing the board's files; tierling --undo, or "
    "the next run, takes back what it wrote\n";

}  // namespace

RankedBoard rankBoard(FileSystem& files, Display& display, Stage& stage) {
  RankedBoard board;
  stage = Stage::Configuration;
  board.config = readConfiguration(files, display);
  stage = Stage::Load;
  board.loaded = loadUsers(board.config.settings, files, display);
  rankLoaded(board, stage);
  return board;
}

std::optional<RunFailure> runStopping(const std::function<void(Stage&)>& stages) {
  Stage stage = Stage::Start;
  try {
    stages(stage);
    return std::nullopt;
  } catch (const FatalError& failure) {
    return RunFailure{failure.error(), formatPlace(stage, failure.operation()), failure.detail(),
                      stage};
  } catch (const std::bad_alloc&) {
    return RunFailure{
        RunError::OutOfMemory, formatPlace(stage, Operation::AllocateMemory), {}, stage};
  }
}

int runTierling(RunPlatform& platform) {
  int status = kExitNormal;
  bool journalWritten = false;
  const std::optional<RunFailure> failure =
      runStopping([&](Stage& stage) { status = runStages(platform, stage, journalWritten); });
  if (!failure) return status;
  return reportFatalError(*failure, platform.display, platform.terminal,
                          journalWritten ? kTakenBackLater : hintFor(*failure, platform.files));
}

}  // namespace tierling

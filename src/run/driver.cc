#include "run/driver.h"

#include <new>
#include <utility>

#include "base/exit_status.h"
#include "base/run_error.h"
#include "config/configuration.h"
#include "display/display.h"
#include "notices/bulletin.h"
#include "notices/promotion_log.h"
#include "notices/promotion_mail.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "ranking/ranking.h"
#include "run/report.h"
#include "run/write_check.h"
#include "users/user_file.h"

namespace tierling {
namespace {

bool anyUserFlagged(const UserTable& users) {
  for (std::int32_t i = UserTable::kFirstUser; i <= users.lastUser(); ++i) {
    if (users[i].updateFlag == 1) return true;
  }
  return false;
}

std::vector<std::int16_t> levelsOf(const UserTable& users) {
  std::vector<std::int16_t> levels;
  for (std::int32_t i = UserTable::kFirstUser; i <= users.lastUser(); ++i) {
    levels.push_back(users[i].securityLevel);
  }
  return levels;
}

// The stages in run order. `stage` always names the stage under way, so a
// failure can be reported with its place. Whatever is open when a stage
// throws is closed as the exception leaves this function.
void runStages(RunPlatform& platform, Stage& stage) {
  Display& display = platform.display;

  stage = Stage::Banner;
  display.showBanner();

  RankedBoard board = rankBoard(platform.files, display, stage);
  checkBeforeWriting(board, platform.files, stage);
  const RunSettings& settings = board.config.settings;
  const RankTable& ranks = board.config.ranks;
  const UserTable& users = board.loaded.users;

  stage = Stage::Update;
  updateUserFile(board.loaded, ranks, settings, display);

  stage = Stage::Log;
  appendPromotionLog(settings, ranks, users, platform.clock.now(), platform.files, display);

  MessageBase messageBase;
  if (anyUserFlagged(users)) {
    stage = Stage::Bulletin;
    writePromotedBulletin(settings, ranks, users, platform.files, display);
    stage = Stage::Mail;
    messageBase = sendPromotionMail(settings, ranks, users, platform.files, display);
  }

  // The message base is closed before "All done!" is shown, so a failing
  // close is never reported under a line that says the run went well.
  stage = Stage::Closing;
  if (messageBase.headers) messageBase.headers->close();
  if (messageBase.texts) messageBase.texts->close();
  display.showClosingLine();
  display.flush();
}

}  // namespace

RankedBoard rankBoard(FileSystem& files, Display& display, Stage& stage) {
  RankedBoard board;
  stage = Stage::Configuration;
  board.config = readConfiguration(files, display);
  const RankTable& ranks = board.config.ranks;

  stage = Stage::Load;
  board.loaded = loadUsers(board.config.settings, files, display);
  UserTable& users = board.loaded.users;
  const std::int32_t lastUser = board.loaded.lastUser;
  board.loadedLevels = levelsOf(users);

  // The title rule is pure, so it runs here, before the update stage writes
  // record 1's title: the bytes written are the same.
  stage = Stage::Ranking;
  assignRanks(users, lastUser, ranks);
  applyPromotions(users, lastUser, ranks);
  flagTitleChanges(users, lastUser, ranks);
  return board;
}

std::optional<RunFailure> runStopping(const std::function<void(Stage&)>& stages) {
  Stage stage = Stage::Start;
  try {
    stages(stage);
    return std::nullopt;
  } catch (const FatalError& failure) {
    return RunFailure{failure.error(), formatPlace(stage, failure.operation()), failure.detail()};
  } catch (const std::bad_alloc&) {
    return RunFailure{RunError::OutOfMemory, formatPlace(stage, Operation::AllocateMemory), {}};
  }
}

int runTierling(RunPlatform& platform) {
  const std::optional<RunFailure> failure =
      runStopping([&](Stage& stage) { runStages(platform, stage); });
  if (!failure) return kExitNormal;
  return reportFatalError(*failure, platform.display, platform.terminal);
}

}  // namespace tierling

#include "run/driver.h"

#include <new>

#include "config/configuration.h"
#include "notices/bulletin.h"
#include "notices/promotion_log.h"
#include "notices/promotion_mail.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "ranking/ranking.h"
#include "run/display.h"
#include "run/report.h"
#include "run/run_error.h"
#include "users/user_file.h"

namespace tierling {
namespace {

bool anyUserFlagged(const UserTable& users) {
  for (std::int32_t i = UserTable::kFirstUser; i <= users.lastUser(); ++i) {
    if (users[i].updateFlag == 1) return true;
  }
  return false;
}

// The stages in run order. `stage` always names the stage under way, so a
// failure can be reported with its place. Whatever is open when a stage
// throws is closed as the exception leaves this function.
void runStages(RunPlatform& platform, Stage& stage) {
  Display& display = platform.display;

  stage = Stage::Banner;
  display.showBanner();

  stage = Stage::Configuration;
  const Configuration config = readConfiguration(platform.files, display);
  const RunSettings& settings = config.settings;
  const RankTable& ranks = config.ranks;

  stage = Stage::Load;
  LoadedUsers loaded = loadUsers(settings, platform.files, display);
  UserTable& users = loaded.users;

  stage = Stage::Ranking;
  assignRanks(users, loaded.lastUser, ranks);
  applyPromotions(users, loaded.lastUser, ranks);

  stage = Stage::Update;
  updateUserFile(loaded, ranks, settings, display);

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

int runTierling(RunPlatform& platform) {
  Stage stage = Stage::Start;
  try {
    runStages(platform, stage);
    return 0;
  } catch (const FatalError& failure) {
    return reportFatalError(failure.error(), formatPlace(stage, failure.operation()),
                            platform.display, platform.terminal);
  } catch (const std::bad_alloc&) {
    return reportFatalError(RunError::OutOfMemory, formatPlace(stage, Operation::AllocateMemory),
                            platform.display, platform.terminal);
  }
}

}  // namespace tierling

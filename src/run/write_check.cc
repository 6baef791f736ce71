#include "run/write_check.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/settings.h"
#include "base/user_table.h"
#include "config/configuration.h"
#include "journal/journal.h"
#include "journal/journal_files.h"
#include "notices/bulletin.h"
#include "notices/promotion_log.h"
#include "notices/promotion_mail.h"
#include "platform/file_system.h"
#include "run/driver.h"
#include "run/run_journal.h"
#include "text/code_page_437.h"
#include "text/conversions.h"
#include "users/user_file.h"

namespace tierling {
namespace {

// TIERLING.CFG's lines that name the directories.
constexpr std::size_t kDataDirLine = 1;
constexpr std::size_t kSystemDirLine = 2;

bool anyUserFlagged(const UserTable& users) {
  for (std::int32_t i = UserTable::kFirstUser; i <= users.lastUser(); ++i) {
    if (users[i].updateFlag == 1) return true;
  }
  return false;
}

// The level user `record` is to be written with must fit its byte: the
// update stage makes it one with charFromByte, and fails there as here.
void checkLevel(const RankedBoard& board, std::int32_t record) {
  const UserRow& user = board.loaded.users[record];
  const RankTable& ranks = board.config.ranks;
  const std::string about = user.rankIndex >= 1
                                ? configurationLineName(rankLevelLine(user.rankIndex))
                                : std::string("USERS.DAT record ") + std::to_string(record);
  const FailureSubject subject(
      {about, "rank " + std::to_string(user.rankIndex) + " (\"" +
                  cp437ToUtf8(ranks[user.rankIndex].name) + "\") raises record " +
                  std::to_string(record) + " (" + cp437ToUtf8(user.userName) + ") to level " +
                  std::to_string(user.securityLevel) + ", and a user record holds 0 to 255"});
  charFromByte(user.securityLevel);
}

// An open a stage will make: a mode that writes is probed; one that only
// reads opens the file and closes it again, which creates nothing.
void checkOpen(FileSystem& files, const OpenPlan& plan) {
  if (modeWrites(plan.mode)) {
    files.probe(plan.dosPath, plan.mode);
  } else {
    files.open(plan.dosPath, plan.mode)->close();
  }
}

void addOpen(std::vector<WriteCheck>& checks, Stage stage, std::size_t line, FileSystem& files,
             OpenPlan plan) {
  checks.push_back({stage, line, [&files, plan = std::move(plan)] { checkOpen(files, plan); }});
}

// The bulletin stage writes over an old promoted.ans, and the undo journal
// keeps its old content to put it back: one larger than the journal keeps is
// refused, told from its length alone.
void checkOldBulletinKept(FileSystem& files, const std::string& dosPath) {
  const std::optional<FileFacts> facts = files.facts(dosPath);
  if (!facts || facts->length <= kLargestKeptBulletin) return;
  throw oldBulletinTooLarge(cp437ToUtf8(dosPath) + " (" + files.hostPath(dosPath) + ")",
                            facts->length);
}

// Every flagged user's level fits its byte; the first that does not stops
// the run, as at that user's turn in the update stage.
void checkLevels(const RankedBoard& board) {
  const UserTable& users = board.loaded.users;
  for (std::int32_t j = UserTable::kFirstUser; j <= users.lastUser(); ++j) {
    if (users[j].updateFlag == 1) checkLevel(board, j);
  }
}

// The first flagged user whose level does not fit, for the line it comes
// from; 0 for none.
std::size_t levelLineAtFault(const RankedBoard& board) {
  const UserTable& users = board.loaded.users;
  for (std::int32_t j = UserTable::kFirstUser; j <= users.lastUser(); ++j) {
    const UserRow& user = users[j];
    if (user.updateFlag == 1 && (user.securityLevel < 0 || user.securityLevel > 255)) {
      return user.rankIndex >= 1 ? rankLevelLine(user.rankIndex) : 0;
    }
  }
  return 0;
}

// The update stage writes record 1's title first, then each flagged user's
// level byte (made a byte just before) and title. A file too short for
// record 1's title holds no user either, and is not written at all.
void addUpdateChecks(std::vector<WriteCheck>& checks, const RankedBoard& board, FileSystem& files) {
  if (!holdsRecordOneTitle(board.loaded.fileLength)) return;
  addOpen(checks, Stage::Update, kDataDirLine, files,
          {userFilePath(board.config.settings), OpenMode::ExistingBytes});
  checks.push_back({Stage::Update, levelLineAtFault(board), [&board] { checkLevels(board); }});
}

}  // namespace

std::vector<WriteCheck> writeChecks(const RankedBoard& board, FileSystem& files) {
  const RunSettings& settings = board.config.settings;
  std::vector<WriteCheck> checks;
  // The undo journal, beside TIERLING.CFG, is written before any board file.
  addOpen(checks, Stage::Journal, 0, files, {std::string(kJournalName), OpenMode::OwnWrite});
  addUpdateChecks(checks, board, files);
  addOpen(checks, Stage::Log, kSystemDirLine, files, promotionLogOpen(settings));
  if (!anyUserFlagged(board.loaded.users)) return checks;
  OpenPlan bulletin = promotedBulletinOpen(settings);
  const std::string bulletinPath = bulletin.dosPath;
  addOpen(checks, Stage::Bulletin, kSystemDirLine, files, std::move(bulletin));
  checks.push_back({Stage::Bulletin, 0,
                    [&files, bulletinPath] { checkOldBulletinKept(files, bulletinPath); }, true});
  for (OpenPlan& plan : promotionMailOpens(settings)) {
    const bool onBoard = modeWrites(plan.mode);  // the templates lie in the current directory
    addOpen(checks, Stage::Mail, onBoard ? kSystemDirLine : 0, files, std::move(plan));
  }
  return checks;
}

void checkBeforeWriting(const RankedBoard& board, FileSystem& files, Stage& stage) {
  for (const WriteCheck& check : writeChecks(board, files)) {
    stage = check.stage;
    check.run();
  }
}

}  // namespace tierling

/*
 * Composes what a run will write into the notices and records, before any of it is written, what
 * the board's files hold now and will hold after. composeNotices comes first, since journalForRun
 * takes its log block, bulletin and mail and pairs each with the old state of its file. Each
 * helper looks up the file's identity; the notice helpers open the file read-only only if it
 * exists. Once the files are written, flushMadeEntries goes by the journal's own record of which
 * files were missing.
 */
#include "run/run_journal.h"

#include <algorithm>
#include <memory>

#include "base/records.h"
#include "base/settings.h"
#include "base/user_table.h"
#include "journal/rollback.h"
#include "notices/bulletin.h"
#include "notices/promotion_log.h"
#include "notices/promotion_mail.h"
#include "platform/file_system.h"
#include "run/driver.h"
#include "text/conversions.h"
#include "users/user_file.h"

namespace tierling {
namespace {

constexpr auto kFieldSize = static_cast<std::size_t>(UserRecord::kTextFieldSize);

// One record's fields as found, and as the update stage leaves them.
JournalUser journalUser(std::int32_t record, std::string_view bytes, bool levelWritten,
                        char newLevel, std::string_view newTitle) {
  // Both titles are kept as whole fields, not as decoded text, so the old one can be put back byte
  // for byte.
  JournalUser user;
  user.record = record;
  user.nameField = std::string(bytes.substr(UserRecord::kUserNameOffset, kFieldSize));
  user.oldTitle = std::string(bytes.substr(UserRecord::kTitleOffset, kFieldSize));
  user.newTitle = user.oldTitle;
  const std::string written = encodeLengthPrefixed(newTitle, kFieldSize);
  // Only the encoded bytes are laid over the old field; whatever lies behind them stays as found,
  // so newTitle is the field's full image after the update.
  user.newTitle.replace(0, written.size(), written);
  user.levelWritten = levelWritten;
  user.oldLevel = bytes[UserRecord::kSecurityLevelOffset];
  // Where the level is not written, old and new are equal and the newLevel argument is ignored.
  user.newLevel = levelWritten ? newLevel : user.oldLevel;
  return user;
}

// The identity of the file at `dosPath` when it exists (the run's one
// lookup of it: the stage's open must then reach the same file).
std::optional<FileIdentity> identityAt(const std::string& dosPath, FileSystem& files) {
  const std::optional<FileFacts> facts = files.facts(dosPath);
  // An empty result means the file is missing, which the notice helpers turn into existed = false.
  if (!facts) return std::nullopt;
  return facts->identity;
}

// Record 1's title, when the update stage writes it, and every flagged
// user's level and title.
JournalUserFile journalUserFile(const RankedBoard& board, FileSystem& files) {
  const LoadedUsers& loaded = board.loaded;
  const RankTable& ranks = board.config.ranks;
  JournalUserFile userFile;
  userFile.identity =
      identityAt(userFilePath(board.config.settings), files).value_or(FileIdentity{});
  // With too short a file the user list stays empty, and writtenOf later reads that as a user file
  // the run does not write.
  if (!holdsRecordOneTitle(loaded.fileLength)) return userFile;
  // The records as the load read them: what the file does not hold reads as
  // zero (only record 1's level byte can lie past its end, and it is not written).
  const auto recordBytes = [&](std::int32_t record) { return loaded.record(record); };
  // Record 1 gets only a title, so the level passed here, 0, is never used.
  userFile.users.push_back(journalUser(UserRecord::kRecordOne, recordBytes(UserRecord::kRecordOne),
                                       false, 0, board.config.settings.recordOneTitle));
  for (std::int32_t j = UserTable::kFirstUser; j <= loaded.lastUser; ++j) {
    const UserRow& user = loaded.users[j];
    // Users whose flag is not 1 get no entry; lastUser itself is included in the loop.
    if (user.updateFlag != 1) continue;
    userFile.users.push_back(journalUser(j, recordBytes(j), true, charFromByte(user.securityLevel),
                                         ranks[user.rankIndex].name));
  }
  return userFile;
}

JournalLog journalLog(const RankedBoard& board, const std::string& block, FileSystem& files) {
  const std::string dosPath = promotionLogOpen(board.config.settings).dosPath;
  JournalLog log;
  const std::optional<FileIdentity> identity = identityAt(dosPath, files);
  log.existed = identity.has_value();
  log.block = block;
  // For a missing log the block alone is recorded; there is no old length or tail to keep.
  if (!log.existed) return log;
  log.identity = *identity;
  const std::unique_ptr<File> file = files.open(dosPath, OpenMode::ExistingBytesReadOnly);
  log.oldLength = file->length();
  log.blockStart = promotionLogBlockStart(*file);
  // The tail runs from the block's start to the old end: with a length of 1000 and a start of 998,
  // two bytes are kept.
  log.oldTail.resize(static_cast<std::size_t>(log.oldLength - log.blockStart));
  // The second resize trims the tail to the number of bytes readAt returned, so a short read
  // leaves no zero padding in it.
  log.oldTail.resize(file->readAt(log.blockStart, log.oldTail.data(), log.oldTail.size()));
  file->close();
  return log;
}

JournalBulletin journalBulletin(const RankedBoard& board, const std::string& content,
                                FileSystem& files) {
  const std::string dosPath = promotedBulletinOpen(board.config.settings).dosPath;
  JournalBulletin bulletin;
  const std::optional<FileIdentity> identity = identityAt(dosPath, files);
  bulletin.existed = identity.has_value();
  bulletin.newContent = content;
  // The new content is already set here, so a bulletin the run creates is recorded too.
  if (!bulletin.existed) return bulletin;
  bulletin.identity = *identity;
  const std::unique_ptr<File> file = files.open(dosPath, OpenMode::ExistingBytesReadOnly);
  const std::int64_t length = file->length();
  // The length is tested before readAll, so an oversized file is never loaded; one of exactly
  // kLargestKeptBulletin bytes still passes.
  if (length > kLargestKeptBulletin) throw oldBulletinTooLarge(file->subject(), length);
  bulletin.oldContent = file->readAll();
  file->close();
  return bulletin;
}

JournalAppend journalAppend(const std::string& dosPath, std::string_view records,
                            std::size_t recordSize, FileSystem& files) {
  JournalAppend file;
  const std::optional<FileIdentity> identity = identityAt(dosPath, files);
  file.existed = identity.has_value();
  file.recordSize = static_cast<std::uint32_t>(recordSize);
  // The division expects whole records: three records' bytes give a count of 3, and a partial one
  // would be dropped from the count.
  file.recordCount = static_cast<std::uint32_t>(records.size() / recordSize);
  // The journal takes checksums of the appended records here, not the records themselves.
  file.pieceChecksums = pieceChecksums(records);
  if (!file.existed) return file;
  file.identity = *identity;
  const std::unique_ptr<File> open = files.open(dosPath, OpenMode::ExistingBytesReadOnly);
  file.oldLength = open->length();
  open->close();
  return file;
}

JournalMessageBase journalMessageBase(const RankedBoard& board, const PromotionMail& mail,
                                      FileSystem& files) {
  const RunSettings& settings = board.config.settings;
  JournalMessageBase base;
  // The range from 0 to count() takes in every letter, and texts and headers are journaled as two
  // separate appends.
  base.texts = journalAppend(messageTextsPath(settings), mail.texts(0, mail.count()),
                             MessageTextRecord::kSize, files);
  base.headers = journalAppend(messageHeadersPath(settings), mail.headers(0, mail.count()),
                               MessageHeaderRecord::kSize, files);
  return base;
}

// The log block must fit the journal beside the rest of what it keeps: a
// rank name is written in full on every line of its users, so a long one on
// a large board would need more room than any board has a use for.
void checkLogBlockFits(const RankTable& ranks, const UserTable& users) {
  // The block may take half of the largest journal, which leaves the other half for everything
  // else.
  const std::int64_t room = kLargestJournal / 2;
  std::int64_t size = 64;  // the empty line, the header line, the empty line
  for (std::int32_t i = UserTable::kFirstUser; i <= users.lastUser(); ++i) {
    const UserRow& user = users[i];
    // Users at rank index 1 add nothing to the size, even when flagged.
    if (user.updateFlag != 1 || user.rankIndex == 1) continue;
    // The fixed 21 is 19 characters of wording plus 2 for the line end, so an 8-letter name and a
    // 7-letter rank count 36 bytes.
    size += static_cast<std::int64_t>(user.userName.size() + ranks[user.rankIndex].name.size()) +
            21;  // " was promoted to a " and CR LF
    // Testing inside the loop stops at the first user who goes over; a block of exactly `room`
    // bytes passes.
    if (size > room) {
      throw FatalError(
          RunError::OutOfStringSpace, Operation::AllocateMemory,
          {"LOGS\\RANKLOG.TXT", "the run's block would be more than " + std::to_string(room) +
                                    " bytes, more than the undo journal keeps: a "
                                    "rank name is too long for this many users"});
    }
  }
}

// Uses the same test, updateFlag equal to 1, as journalUserFile, so a bulletin and mail are
// composed only when some user is flagged.
bool anyUserFlagged(const UserTable& users) {
  for (std::int32_t i = UserTable::kFirstUser; i <= users.lastUser(); ++i) {
    if (users[i].updateFlag == 1) return true;
  }
  return false;
}

// Whether the run writes the part, and whether it made the file.
struct Written {
  bool written;
  bool made;
};

Written writtenOf(const Journal& journal, BoardPart part) {
  switch (part) {
    // The user file never counts as made, so flushMadeEntries leaves its directory entry alone.
    case BoardPart::UserFile: return {!journal.userFile.users.empty(), false};
    case BoardPart::Log: return {true, !journal.log.existed};
    case BoardPart::Bulletin:
      // The && keeps an absent bulletin from being dereferenced; the message base cases below rely
      // on the same order.
      return {journal.bulletin.has_value(), journal.bulletin && !journal.bulletin->existed};
    case BoardPart::Texts:
      return {journal.messageBase.has_value(),
              journal.messageBase && !journal.messageBase->texts.existed};
    case BoardPart::Headers:
      return {journal.messageBase.has_value(),
              journal.messageBase && !journal.messageBase->headers.existed};
  }
  return {false, false};
}

}  // namespace

NoticeWrites composeNotices(const RankedBoard& board, const ClockReading& now, FileSystem& files,
                            Stage& stage) {
  const RankTable& ranks = board.config.ranks;
  const UserTable& users = board.loaded.users;
  NoticeWrites notices;
  // This must precede promotionLogBlock, so that a block too large is refused before it is built.
  checkLogBlockFits(ranks, users);
  notices.logBlock = promotionLogBlock(ranks, users, now);
  // The log block is written even when no user is flagged; bulletin and mail then stay empty.
  if (!anyUserFlagged(users)) return notices;
  notices.bulletin = promotedBulletin(ranks, users);
  // The stage moves on before the mail is composed, so that a failure in reading the templates is
  // placed in the mail stage.
  stage = Stage::Mail;
  notices.mail.emplace(composePromotionMail(ranks, users, files));
  return notices;
}

Journal journalForRun(const RankedBoard& board, const NoticeWrites& notices,
                      const ClockReading& now, std::uint32_t runNumber, FileSystem& files) {
  Journal journal;
  // The journal starts as Unfinished; nothing in this function marks it complete.
  journal.state = JournalState::Unfinished;
  journal.runNumber = runNumber;
  journal.runTime = now;
  journal.board.dataDir = board.config.settings.dataDir;
  journal.board.systemDir = board.config.settings.systemDir;
  journal.board.directory = files.currentDirectory().identity;
  journal.board.directoryName = files.hostPath(".");
  journal.userFile = journalUserFile(board, files);
  journal.log = journalLog(board, notices.logBlock, files);
  // An absent notice leaves its journal part absent, which writtenOf reports as not written.
  if (notices.bulletin) journal.bulletin = journalBulletin(board, *notices.bulletin, files);
  if (notices.mail) journal.messageBase = journalMessageBase(board, *notices.mail, files);
  return journal;
}

// Builds the error without throwing it; the caller throws, as journalBulletin does.
FatalError oldBulletinTooLarge(const std::string& subject, std::int64_t length) {
  return FatalError(RunError::OutOfStringSpace, Operation::FileLength,
                    {subject, "it is " + std::to_string(length) + " bytes, more than the " +
                                  std::to_string(kLargestKeptBulletin) +
                                  " that the undo journal keeps of an old bulletin; move it "
                                  "away or make it smaller"});
}

void flushMadeEntries(const Journal& journal, FileSystem& files) {
  for (const BoardPart part : kBoardParts) {
    const Written written = writtenOf(journal, part);
    // A file that already existed has its directory entry, so only files that were missing when
    // the journal was composed are flushed here.
    if (written.written && written.made) files.flushDirectoryOf(*dosPathOf(journal, part));
  }
}

}  // namespace tierling

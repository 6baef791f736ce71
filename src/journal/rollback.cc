/*
 * Works out what would take a run back: from the journal and what the board's files hold now,
 * planRollback makes a repair for each part the run writes, last written first. A planner first
 * judges what the part's name reaches (missing, the run's own device, another file), then compares
 * the bytes with the journal's old and new ones. It relies on FileNow::bytes starting where
 * windowOf says, and on takesFile having told the reader which files to read. email.dat and
 * email.hdr are judged together, while the other parts stand alone. planStaysInside then checks a
 * finished plan against limits taken from the journal.
 */
#include "journal/rollback.h"

#include <algorithm>

#include "base/records.h"
#include "base/settings.h"
#include "journal/checksum.h"
#include "notices/bulletin.h"
#include "notices/promotion_log.h"
#include "notices/promotion_mail.h"
#include "text/conversions.h"
#include "users/user_file.h"

namespace tierling {
namespace {

constexpr std::size_t kFieldSize = static_cast<std::size_t>(UserRecord::kTextFieldSize);

std::string bytesText(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The kind stays AsFound until a planner sets another, so returning this repair untouched means
// there is nothing to do.
FileRepair repairOf(const Journal& journal, BoardPart part) {
  FileRepair repair;
  repair.part = part;
  repair.dosPath = dosPathOf(journal, part).value_or("");
  return repair;
}

// Why the file now at the part's name is not the one to put back, from its
// facts alone; "" when it is, or when the name is missing. A file that was
// there must be the one the journal recorded (a link to it is fine: the run
// went through it too); one the run made must be a plain regular file, since
// the run made no link.
// A character device the run found at the name (the null device) took the
// run's writes as a stream: there is nothing in it to put back, and it is
// never written.
bool streamOfTheRun(const Journal& journal, BoardPart part, const FileNow& now) {
  const RecordedFile recorded = recordedOf(journal, part);
  // The identity must match too: a different device at the name falls through to notTheRunsFile,
  // which refuses it as not regular. That is why the planners ask this question first; the other
  // way round, the run's own device would be refused as well.
  return now.exists && now.device && !now.regular && recorded.existed &&
         sameBoardFile(recorded.identity, now.identity);
}

std::string notTheRunsFile(const Journal& journal, BoardPart part, const FileNow& now) {
  if (!now.exists) return "";
  const RecordedFile recorded = recordedOf(journal, part);
  // Tested before `regular`, so that a link to nothing is reported as a link.
  if (!recorded.existed && now.link) return "it is a symbolic link now";
  if (!now.regular) return "it is not a regular file now";
  // Only a file that was there before the run has an identity to hold it to. One the run made is
  // told by its bytes in the planners.
  if (recorded.existed && !sameBoardFile(recorded.identity, now.identity)) {
    return "another file has its name now";
  }
  return "";
}

// Refuses the whole file. The callers use it before they queue a write or set cutTo, which keeps
// the repair within the rule of repairStaysInside that only a PutBack carries either.
FileRepair leftAlone(FileRepair repair, std::string why) {
  repair.kind = RepairKind::LeftAlone;
  repair.leftAlone.push_back(std::move(why));
  return repair;
}

// ---------------------------------------------------------------------------
// USERS.DAT: each user's level byte and title field go back together.

std::string userLabel(const JournalUser& user) {
  return "record " + std::to_string(user.record) + " (" +
         shownUserName(decodeLengthPrefixed(user.nameField)) + ")";
}

// The offset must lie within `bytes`, or substr throws; a size reaching past the end is silently
// clipped. checkUser therefore tests the record's extent before it cuts a field. The view is good
// only as long as `bytes` is.
std::string_view fieldAt(const std::string& bytes, std::int64_t offset, std::size_t size) {
  return std::string_view(bytes).substr(static_cast<std::size_t>(offset), size);
}

// Why the user is left alone, or "" when it is put back (or already as found).
std::string checkUser(const JournalUser& user, const FileNow& now, std::vector<ByteWrite>& writes) {
  // Records count from 0, so record 5 starts at 5 * kSize. The window of this file starts at 0, so
  // offsets in the file and in now.bytes are the same.
  const std::int64_t start = user.record * UserRecord::kSize;
  // Record 1 has only its title written, and a short file may end there.
  const std::int64_t needed = user.levelWritten
                                  ? UserRecord::kFieldsEnd
                                  : UserRecord::kTitleOffset + UserRecord::kTextFieldSize;
  // The lesser of the two, since the bytes may have been read only in part, or not at all.
  const std::int64_t held = std::min(now.length, static_cast<std::int64_t>(now.bytes.size()));
  if (start + needed > held) {
    return userLabel(user) + ": the record is no longer in the file";
  }
  const std::string_view name = fieldAt(now.bytes, start + UserRecord::kUserNameOffset, kFieldSize);
  // The field is compared raw and whole, so a difference in the bytes behind the name also counts
  // as another user.
  if (name != user.nameField) {
    return userLabel(user) + ": the record holds another user now (" +
           shownUserName(decodeLengthPrefixed(name)) + ")";
  }
  const std::int64_t levelAt = start + UserRecord::kSecurityLevelOffset;
  const std::int64_t titleAt = start + UserRecord::kTitleOffset;
  // When the run did not write the level, the byte may lie past the end of a short file, so it is
  // not read; levelKnown then ignores the stand-by value.
  const char level = user.levelWritten ? now.bytes[static_cast<std::size_t>(levelAt)] : '\0';
  const std::string_view title = fieldAt(now.bytes, titleAt, kFieldSize);
  // A single byte has no state between old and new. The title can be caught part way: with "abcd"
  // old and "XYcd" new, "Xbcd" is accepted and "aYcd" is not.
  const bool levelKnown = !user.levelWritten || level == user.oldLevel || level == user.newLevel;
  const bool titleKnown = isPartWay(title, user.oldTitle, user.newTitle, false);
  // Both fields are judged before a write is queued, so a user with one changed field keeps the
  // other as the run left it too.
  if (!levelKnown || !titleKnown) {
    const char* what = !levelKnown && !titleKnown ? "its level and title have"
                       : !levelKnown              ? "its level has"
                                                  : "its title has";
    return userLabel(user) + ": " + what + " changed since the run";
  }
  // Only a field that differs from its old value gets a write, so a user already as found adds
  // none, and planUserFile does not count it.
  if (user.levelWritten && level != user.oldLevel) {
    writes.push_back({levelAt, std::string(1, user.oldLevel)});
  }
  if (title != user.oldTitle) writes.push_back({titleAt, user.oldTitle});
  return "";
}

// The one planner that decides piece by piece: a user refused by checkUser adds a line to
// leftAlone, and the rest still go back. A PutBack repair of this file can therefore carry
// refusals as well.
FileRepair planUserFile(const Journal& journal, const FileNow& now) {
  FileRepair repair = repairOf(journal, BoardPart::UserFile);
  if (!now.exists) return leftAlone(repair, "the file is gone");
  if (streamOfTheRun(journal, BoardPart::UserFile, now)) return repair;
  std::string other = notTheRunsFile(journal, BoardPart::UserFile, now);
  if (!other.empty()) return leftAlone(repair, other);
  std::size_t usersPutBack = 0;
  for (const JournalUser& user : journal.userFile.users) {
    const std::size_t writesBefore = repair.writes.size();
    const std::string why = checkUser(user, now, repair.writes);
    if (!why.empty()) repair.leftAlone.push_back(why);
    // A user can add two writes, level and title, so users are counted by whether the list grew:
    // three users with both changed make six writes but "3 records".
    if (repair.writes.size() > writesBefore) ++usersPutBack;
  }
  // Putting back wins over leaving alone when both happened. With neither writes nor refusals the
  // file is AsFound.
  if (!repair.writes.empty()) {
    repair.kind = RepairKind::PutBack;
    repair.putBack = "levels and titles in " + plural(usersPutBack, "record", "records");
  } else if (!repair.leftAlone.empty()) {
    repair.kind = RepairKind::LeftAlone;
  }
  return repair;
}

// ---------------------------------------------------------------------------
// RANKLOG.TXT: the old tail goes back over the block, then the old length.

FileRepair planLog(const Journal& journal, const FileNow& now) {
  const JournalLog& log = journal.log;
  FileRepair repair = repairOf(journal, BoardPart::Log);
  if (!now.exists) {
    // A log the run would have made and that is missing is already as the run found it.
    return log.existed ? leftAlone(repair, "the file is gone") : repair;
  }
  if (streamOfTheRun(journal, BoardPart::Log, now)) return repair;
  std::string other = notTheRunsFile(journal, BoardPart::Log, now);
  if (!other.empty()) return leftAlone(repair, other);
  const std::int64_t window = windowOf(journal, BoardPart::Log).size;
  // The lengths are tested first because the bytes cannot show everything: they stop at the
  // window's end, so a log with lines added behind the block would look just like the run's. A log
  // shorter than blockStart has lost bytes from before the run.
  const bool runState = now.length >= log.blockStart && now.length - log.blockStart <= window &&
                        isPartWay(now.bytes, log.oldTail, log.block, false);
  if (!runState) return leftAlone(repair, "the log was written to after the run");
  // Comes before the comparison with the old state, since a file the run made has to go even when
  // it is still empty.
  if (!log.existed) {
    repair.kind = RepairKind::Remove;
    repair.putBack = "removed (the run made it)";
  } else if (now.length != log.oldLength || now.bytes != log.oldTail) {
    repair.kind = RepairKind::PutBack;
    // With a 50-byte block written at 100 over a 1-byte tail, the old byte goes back at 100 and
    // the file is then cut to 101. An empty tail needs no write, as the cut alone takes the block
    // off.
    if (!log.oldTail.empty()) repair.writes.push_back({log.blockStart, log.oldTail});
    repair.cutTo = log.oldLength;
    repair.putBack = "back to its old " + bytesText(log.oldLength);
  }
  return repair;
}

// ---------------------------------------------------------------------------
// promoted.ans: the old content, or no file.

FileRepair planBulletin(const Journal& journal, const FileNow& now) {
  // The caller must have checked that the journal has a bulletin.
  const JournalBulletin& bulletin = *journal.bulletin;
  FileRepair repair = repairOf(journal, BoardPart::Bulletin);
  if (!now.exists) {
    return bulletin.existed ? leftAlone(repair, "the file is gone") : repair;
  }
  if (streamOfTheRun(journal, BoardPart::Bulletin, now)) return repair;
  std::string other = notTheRunsFile(journal, BoardPart::Bulletin, now);
  if (!other.empty()) return leftAlone(repair, other);
  const std::int64_t window = windowOf(journal, BoardPart::Bulletin).size;
  // As with the log, a file longer than the window is refused on its length, since its extra bytes
  // are not among now.bytes. The `true` accepts the new content alone as well, which is what
  // remains once the run has cut a longer old bulletin to size.
  if (now.length > window ||
      !isPartWay(now.bytes, bulletin.oldContent, bulletin.newContent, true)) {
    return leftAlone(repair, "the bulletin was changed after the run");
  }
  if (!bulletin.existed) {
    repair.kind = RepairKind::Remove;
    repair.putBack = "removed (the run made it)";
  } else if (now.bytes != bulletin.oldContent) {
    repair.kind = RepairKind::PutBack;
    if (!bulletin.oldContent.empty()) repair.writes.push_back({0, bulletin.oldContent});
    // The cut is needed when the new content was the longer one; otherwise its end would stay
    // behind the old bytes. For an old bulletin that was empty, the cut to 0 is the whole repair.
    repair.cutTo = static_cast<std::int64_t>(bulletin.oldContent.size());
    repair.putBack = "its old content (" +
                     bytesText(static_cast<std::int64_t>(bulletin.oldContent.size())) + ")";
  }
  return repair;
}

// ---------------------------------------------------------------------------
// email.dat and email.hdr, together: both go back to their old lengths, or
// neither does, so that the k-th text stays with the k-th header.

// Why the file holds more than the run's records, or "". The bytes from the
// old end are checked piece by piece: each piece the file holds whole must
// be the run's; a last piece cut short is not checked.
std::string appendProblem(const Journal& journal, BoardPart part, const JournalAppend& file,
                          const FileNow& now) {
  if (!now.exists) return file.existed ? "the file is gone" : "";
  if (streamOfTheRun(journal, part, now)) return "";
  std::string other = notTheRunsFile(journal, part, now);
  if (!other.empty()) return other;
  // The length has to lie between the old and the new one. Shorter means bytes from before the run
  // are lost, longer means that records came after the run's.
  if (now.length < file.oldLength) return "the file is shorter than the run found it";
  if (now.length > file.newLength()) return "mail was added after the run";
  constexpr auto kPiece = static_cast<std::size_t>(kJournalPieceSize);
  const auto appended = static_cast<std::size_t>(file.appendedLength());
  const std::string_view bytes = now.bytes;
  for (std::size_t k = 0; k < file.pieceChecksums.size(); ++k) {
    const std::size_t from = k * kPiece;
    const std::size_t to = std::min(from + kPiece, appended);
    // Pieces run in order, so once one is cut short the later ones are too. With 710 bytes
    // appended in pieces of 512 and 198, a file holding 600 of them has its first piece checked
    // and the second, ending at 710, skipped.
    if (to > bytes.size()) break;
    if (crc32c(bytes.substr(from, to - from)) != file.pieceChecksums[k]) {
      return "it holds records the run did not write";
    }
  }
  return "";
}

// Makes no check of its own that the bytes are the run's: planMessageBase calls it only after
// appendProblem has passed both files of the pair.
FileRepair planAppend(const Journal& journal, BoardPart part, const JournalAppend& file,
                      const FileNow& now) {
  FileRepair repair = repairOf(journal, part);
  // A missing file that got this far is one the run would have made, so nothing is owed. The
  // length counts only for a file that existed, since one the run made is removed even when empty.
  if (!now.exists || (file.existed && now.length == file.oldLength)) return repair;
  if (streamOfTheRun(journal, part, now)) return repair;
  if (!file.existed) {
    repair.kind = RepairKind::Remove;
    repair.putBack = "removed (the run made it)";
    return repair;
  }
  repair.kind = RepairKind::PutBack;
  // The run only added to the end, so the cut is enough and no bytes are written back.
  repair.cutTo = file.oldLength;
  // With 355-byte records, 710 added bytes read "2 records", and 600 read "1 record and part of
  // one".
  const std::int64_t records = (now.length - file.oldLength) / file.recordSize;
  const bool partRecord = (now.length - file.oldLength) % file.recordSize != 0;
  repair.putBack = "back to its old " + bytesText(file.oldLength) + " (" +
                   plural(static_cast<std::size_t>(records), "record", "records") +
                   (partRecord ? " and part of one" : "") + " taken out)";
  return repair;
}

void planMessageBase(const Journal& journal, const BoardNow& now, RollbackPlan& plan) {
  const JournalMessageBase& base = *journal.messageBase;
  // Both files are judged before either is planned, because a problem in one holds back the other.
  const std::string textsProblem = appendProblem(journal, BoardPart::Texts, base.texts, now.texts);
  const std::string headersProblem =
      appendProblem(journal, BoardPart::Headers, base.headers, now.headers);
  if (textsProblem.empty() && headersProblem.empty()) {
    // Headers go first, the reverse of the run. If the rollback stops between the two, the texts
    // are still long and the headers at their old length, a state a run stopped part way also
    // leaves and a new plan accepts.
    plan.files.push_back(planAppend(journal, BoardPart::Headers, base.headers, now.headers));
    plan.files.push_back(planAppend(journal, BoardPart::Texts, base.texts, now.texts));
    return;
  }
  // Each file says what is wrong with it, or that it is kept for the other's sake.
  const auto why = [](const std::string& own, const char* other) {
    return own.empty() ? std::string("left as it is with ") + other + ", which belongs with it"
                       : own;
  };
  plan.files.push_back(
      leftAlone(repairOf(journal, BoardPart::Headers), why(headersProblem, "email.dat")));
  plan.files.push_back(
      leftAlone(repairOf(journal, BoardPart::Texts), why(textsProblem, "email.hdr")));
}

}  // namespace

RunSettings journalSettings(const Journal& journal) {
  return {journal.board.dataDir, journal.board.systemDir, ""};
}

RecordedFile recordedOf(const Journal& journal, BoardPart part) {
  switch (part) {
    // USERS.DAT counts as having been there, so a missing one is "gone", and a plan to remove it
    // fails repairStaysInside.
    case BoardPart::UserFile: return {true, journal.userFile.identity};
    case BoardPart::Log: return {journal.log.existed, journal.log.identity};
    case BoardPart::Bulletin: return {journal.bulletin->existed, journal.bulletin->identity};
    case BoardPart::Texts:
      return {journal.messageBase->texts.existed, journal.messageBase->texts.identity};
    case BoardPart::Headers:
      return {journal.messageBase->headers.existed, journal.messageBase->headers.identity};
  }
  return {};
}

// Also the test of whether a part may be asked about at all: recordedOf and windowOf go straight
// to the bulletin and the message base, which must be there.
std::optional<std::string> dosPathOf(const Journal& journal, BoardPart part) {
  const RunSettings settings = journalSettings(journal);
  switch (part) {
    case BoardPart::UserFile: return userFilePath(settings);
    case BoardPart::Log: return promotionLogOpen(settings).dosPath;
    case BoardPart::Bulletin:
      if (journal.bulletin) return promotedBulletinOpen(settings).dosPath;
      return std::nullopt;
    case BoardPart::Texts:
      if (journal.messageBase) return messageTextsPath(settings);
      return std::nullopt;
    case BoardPart::Headers:
      if (journal.messageBase) return messageHeadersPath(settings);
      return std::nullopt;
  }
  return std::nullopt;
}

FileWindow windowOf(const Journal& journal, BoardPart part) {
  switch (part) {
    case BoardPart::UserFile: {
      std::int64_t end = 0;
      for (const JournalUser& user : journal.userFile.users) {
        // The end of the highest record written, whatever the order of the users: record 5 gives 6
        // * kSize. With no users the window is empty.
        end = std::max(end, (user.record + std::int64_t{1}) * UserRecord::kSize);
      }
      return {0, end};
    }
    case BoardPart::Log: {
      const JournalLog& log = journal.log;
      // Whichever reaches further, the old log or the block. A block of 50 at 100 over a log of
      // 101 bytes gives a window of 50 from 100.
      const std::int64_t end =
          std::max(log.oldLength, log.blockStart + static_cast<std::int64_t>(log.block.size()));
      return {log.blockStart, end - log.blockStart};
    }
    case BoardPart::Bulletin: {
      const JournalBulletin& bulletin = *journal.bulletin;
      return {0, static_cast<std::int64_t>(
                     std::max(bulletin.oldContent.size(), bulletin.newContent.size()))};
    }
    case BoardPart::Texts:
    case BoardPart::Headers: {
      const JournalAppend& file =
          part == BoardPart::Texts ? journal.messageBase->texts : journal.messageBase->headers;
      return {file.oldLength, file.newLength() - file.oldLength};
    }
  }
  return {};
}

// Mirrors the tests the planners make before they look at bytes. The two must change together, or
// a planner would judge bytes that nobody read.
bool takesFile(const Journal& journal, BoardPart part, const FileNow& now) {
  return now.exists && !streamOfTheRun(journal, part, now) &&
         notTheRunsFile(journal, part, now).empty();
}

FileNow& BoardNow::operator[](BoardPart part) {
  switch (part) {
    case BoardPart::UserFile: return userFile;
    case BoardPart::Log: return log;
    case BoardPart::Bulletin: return bulletin;
    case BoardPart::Texts: return texts;
    case BoardPart::Headers: return headers;
  }
  // Reached only for a value outside the enum; a reference has to refer to something.
  return userFile;
}

const FileNow& BoardNow::operator[](BoardPart part) const {
  // The cast lets both forms share one switch. Nothing is written through it, and the result is
  // const again.
  return const_cast<BoardNow&>(*this)[part];
}

// Can be true together with changesSomething, even for one file, when USERS.DAT goes back in part.
bool RollbackPlan::leavesSomethingAlone() const {
  return std::any_of(files.begin(), files.end(),
                     [](const FileRepair& file) { return !file.leftAlone.empty(); });
}

bool RollbackPlan::changesSomething() const {
  return std::any_of(files.begin(), files.end(), [](const FileRepair& file) {
    return file.kind == RepairKind::PutBack || file.kind == RepairKind::Remove;
  });
}

// The log and USERS.DAT are planned for every journal, the other parts only when the journal has
// them.
RollbackPlan planRollback(const Journal& journal, const BoardNow& now) {
  RollbackPlan plan;
  if (journal.messageBase) planMessageBase(journal, now, plan);
  if (journal.bulletin) plan.files.push_back(planBulletin(journal, now.bulletin));
  plan.files.push_back(planLog(journal, now.log));
  plan.files.push_back(planUserFile(journal, now.userFile));
  return plan;
}

namespace {

// The end of the bytes the journal covers of a part's file: the larger of its
// old and its new length, worked out from the journal alone.
std::int64_t coveredEnd(const Journal& journal, BoardPart part) {
  switch (part) {
    case BoardPart::UserFile: {
      std::int64_t end = 0;
      for (const JournalUser& user : journal.userFile.users) {
        end = std::max(end, (std::int64_t{user.record} + 1) * UserRecord::kSize);
      }
      return end;
    }
    case BoardPart::Log:
      return std::max(journal.log.oldLength,
                      journal.log.blockStart + static_cast<std::int64_t>(journal.log.block.size()));
    case BoardPart::Bulletin:
      return static_cast<std::int64_t>(
          std::max(journal.bulletin->oldContent.size(), journal.bulletin->newContent.size()));
    case BoardPart::Texts: return journal.messageBase->texts.newLength();
    case BoardPart::Headers: return journal.messageBase->headers.newLength();
  }
  return 0;
}

bool repairStaysInside(const Journal& journal, const FileRepair& repair) {
  const std::optional<std::string> path = dosPathOf(journal, repair.part);
  // The path is made afresh from the journal and compared. This also turns away a part the journal
  // lacks, before recordedOf and coveredEnd would reach into it.
  if (!path || *path != repair.dosPath) return false;
  if (repair.kind == RepairKind::Remove && recordedOf(journal, repair.part).existed) return false;
  if (repair.kind != RepairKind::PutBack && (!repair.writes.empty() || repair.cutTo)) return false;
  const std::int64_t end = coveredEnd(journal, repair.part);
  for (const ByteWrite& write : repair.writes) {
    const auto size = static_cast<std::int64_t>(write.bytes.size());
    // Compares with the room left rather than adding offset and size, so a huge offset cannot
    // overflow. With an end of 100, two bytes at 98 fit (2 <= 2) and at 99 do not (2 > 1).
    if (write.offset < 0 || write.offset > end || size > end - write.offset) return false;
  }
  return !repair.cutTo || (*repair.cutTo >= 0 && *repair.cutTo <= end);
}

}  // namespace

bool planStaysInside(const Journal& journal, const RollbackPlan& plan) {
  std::vector<BoardPart> seen;
  for (const FileRepair& repair : plan.files) {
    // A second repair of the same part would act on a file the first had already changed.
    if (std::find(seen.begin(), seen.end(), repair.part) != seen.end()) return false;
    seen.push_back(repair.part);
    if (!repairStaysInside(journal, repair)) return false;
  }
  return true;
}

bool isPartWay(std::string_view now, std::string_view old, std::string_view newer, bool cut) {
  if (cut && now == newer) return true;
  const std::size_t shorter = std::min(now.size(), newer.size());
  // The count of leading bytes that agree with `newer`. Taking the longest such run is enough: if
  // the write stopped at an earlier k, the bytes between happen to be the same in old and new, and
  // the rest still has to match `old`.
  const std::size_t same = static_cast<std::size_t>(
      std::mismatch(now.begin(), now.begin() + shorter, newer.begin()).first - now.begin());
  // Grown past the old end, there is no old byte left to show, so all of `now` must come from
  // `newer`: "XYZ" over "ab" by "XYZW" matches 3 of 3, while "XYZWx" matches 4 of 5.
  if (now.size() > old.size()) return same == now.size();
  // For "XbQd" over "abcd" by "XY", one byte matches, and then "bQd" against "bcd" fails. A `now`
  // shorter than `old` fails on its size.
  return now.size() == old.size() && now.substr(same) == old.substr(same);
}

}  // namespace tierling

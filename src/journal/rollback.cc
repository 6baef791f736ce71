#include "journal/rollback.h"

#include <algorithm>

#include "base/records.h"
#include "journal/checksum.h"
#include "text/conversions.h"

namespace tierling {
namespace {

constexpr std::size_t kFieldSize = static_cast<std::size_t>(UserRecord::kTextFieldSize);

std::string bytesText(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

FileRepair repairOf(const Journal& journal, BoardPart part) {
  FileRepair repair;
  repair.part = part;
  repair.hostPath = hostPathOf(journal, part).value_or("");
  return repair;
}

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

std::string_view fieldAt(const std::string& bytes, std::int64_t offset, std::size_t size) {
  return std::string_view(bytes).substr(static_cast<std::size_t>(offset), size);
}

// Why the user is left alone, or "" when it is put back (or already as found).
std::string checkUser(const JournalUser& user, const FileNow& now, std::vector<ByteWrite>& writes) {
  const std::int64_t start = user.record * UserRecord::kSize;
  // Record 1 has only its title written, and a short file may end there.
  const std::int64_t needed = user.levelWritten
                                  ? UserRecord::kFieldsEnd
                                  : UserRecord::kTitleOffset + UserRecord::kTextFieldSize;
  if (start + needed > now.length) {
    return userLabel(user) + ": the record is no longer in the file";
  }
  const std::string_view name = fieldAt(now.bytes, start + UserRecord::kUserNameOffset, kFieldSize);
  if (name != user.nameField) {
    return userLabel(user) + ": the record holds another user now (" +
           shownUserName(decodeLengthPrefixed(name)) + ")";
  }
  const std::int64_t levelAt = start + UserRecord::kSecurityLevelOffset;
  const std::int64_t titleAt = start + UserRecord::kTitleOffset;
  const char level = user.levelWritten ? now.bytes[static_cast<std::size_t>(levelAt)] : '\0';
  const std::string_view title = fieldAt(now.bytes, titleAt, kFieldSize);
  const bool levelKnown = !user.levelWritten || level == user.oldLevel || level == user.newLevel;
  const bool titleKnown = isPartWay(title, user.oldTitle, user.newTitle, false);
  if (!levelKnown || !titleKnown) {
    const char* what = !levelKnown && !titleKnown ? "its level and title have"
                       : !levelKnown              ? "its level has"
                                                  : "its title has";
    return userLabel(user) + ": " + what + " changed since the run";
  }
  if (user.levelWritten && level != user.oldLevel) {
    writes.push_back({levelAt, std::string(1, user.oldLevel)});
  }
  if (title != user.oldTitle) writes.push_back({titleAt, user.oldTitle});
  return "";
}

FileRepair planUserFile(const Journal& journal, const FileNow& now) {
  FileRepair repair = repairOf(journal, BoardPart::UserFile);
  if (!now.exists) return leftAlone(repair, "the file is gone");
  std::size_t usersPutBack = 0;
  for (const JournalUser& user : journal.userFile.users) {
    const std::size_t writesBefore = repair.writes.size();
    const std::string why = checkUser(user, now, repair.writes);
    if (!why.empty()) repair.leftAlone.push_back(why);
    if (repair.writes.size() > writesBefore) ++usersPutBack;
  }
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
    return log.existed ? leftAlone(repair, "the file is gone") : repair;
  }
  const std::int64_t window = windowOf(journal, BoardPart::Log).size;
  const bool runState = now.length >= log.blockStart && now.length - log.blockStart <= window &&
                        isPartWay(now.bytes, log.oldTail, log.block, false);
  if (!runState) return leftAlone(repair, "the log was written to after the run");
  if (!log.existed) {
    repair.kind = RepairKind::Remove;
    repair.putBack = "removed (the run made it)";
  } else if (now.length != log.oldLength || now.bytes != log.oldTail) {
    repair.kind = RepairKind::PutBack;
    if (!log.oldTail.empty()) repair.writes.push_back({log.blockStart, log.oldTail});
    repair.cutTo = log.oldLength;
    repair.putBack = "back to its old " + bytesText(log.oldLength);
  }
  return repair;
}

// ---------------------------------------------------------------------------
// promoted.ans: the old content, or no file.

FileRepair planBulletin(const Journal& journal, const FileNow& now) {
  const JournalBulletin& bulletin = *journal.bulletin;
  FileRepair repair = repairOf(journal, BoardPart::Bulletin);
  if (!now.exists) {
    return bulletin.existed ? leftAlone(repair, "the file is gone") : repair;
  }
  const std::int64_t window = windowOf(journal, BoardPart::Bulletin).size;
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
    repair.cutTo = static_cast<std::int64_t>(bulletin.oldContent.size());
    repair.putBack = "its old content (" +
                     bytesText(static_cast<std::int64_t>(bulletin.oldContent.size())) + ")";
  }
  return repair;
}

// ---------------------------------------------------------------------------
// email.dat and email.hdr, together: both go back to their old lengths, or
// neither does, so that the k-th text stays with the k-th header.

// Why the file holds more than the run's records, or "".
std::string appendProblem(const JournalAppend& file, const FileNow& now) {
  if (!now.exists) return file.existed ? "the file is gone" : "";
  if (now.length < file.oldLength) return "the file is shorter than the run found it";
  if (now.length > file.newLength()) return "mail was added after the run";
  const std::size_t size = file.recordSize;
  const std::size_t whole = now.bytes.size() / size;
  for (std::size_t k = 0; k < whole; ++k) {
    if (crc32(std::string_view(now.bytes).substr(k * size, size)) != file.recordChecksums[k]) {
      return "it holds records the run did not write";
    }
  }
  return "";
}

FileRepair planAppend(const Journal& journal, BoardPart part, const JournalAppend& file,
                      const FileNow& now) {
  FileRepair repair = repairOf(journal, part);
  if (!now.exists || (file.existed && now.length == file.oldLength)) return repair;
  if (!file.existed) {
    repair.kind = RepairKind::Remove;
    repair.putBack = "removed (the run made it)";
    return repair;
  }
  repair.kind = RepairKind::PutBack;
  repair.cutTo = file.oldLength;
  const std::int64_t records = (now.length - file.oldLength) / file.recordSize;
  const bool partRecord = (now.length - file.oldLength) % file.recordSize != 0;
  repair.putBack = "back to its old " + bytesText(file.oldLength) + " (" +
                   plural(static_cast<std::size_t>(records), "record", "records") +
                   (partRecord ? " and part of one" : "") + " taken out)";
  return repair;
}

void planMessageBase(const Journal& journal, const BoardNow& now, RollbackPlan& plan) {
  const JournalMessageBase& base = *journal.messageBase;
  const std::string textsProblem = appendProblem(base.texts, now.texts);
  const std::string headersProblem = appendProblem(base.headers, now.headers);
  if (textsProblem.empty() && headersProblem.empty()) {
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

std::optional<std::string> hostPathOf(const Journal& journal, BoardPart part) {
  switch (part) {
    case BoardPart::UserFile: return journal.userFile.hostPath;
    case BoardPart::Log: return journal.log.hostPath;
    case BoardPart::Bulletin:
      if (journal.bulletin) return journal.bulletin->hostPath;
      return std::nullopt;
    case BoardPart::Texts:
      if (journal.messageBase) return journal.messageBase->texts.hostPath;
      return std::nullopt;
    case BoardPart::Headers:
      if (journal.messageBase) return journal.messageBase->headers.hostPath;
      return std::nullopt;
  }
  return std::nullopt;
}

FileWindow windowOf(const Journal& journal, BoardPart part) {
  switch (part) {
    case BoardPart::UserFile: {
      std::int64_t end = 0;
      for (const JournalUser& user : journal.userFile.users) {
        end = std::max(end, (user.record + std::int64_t{1}) * UserRecord::kSize);
      }
      return {0, end};
    }
    case BoardPart::Log: {
      const JournalLog& log = journal.log;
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

FileNow& BoardNow::operator[](BoardPart part) {
  switch (part) {
    case BoardPart::UserFile: return userFile;
    case BoardPart::Log: return log;
    case BoardPart::Bulletin: return bulletin;
    case BoardPart::Texts: return texts;
    case BoardPart::Headers: return headers;
  }
  return userFile;
}

const FileNow& BoardNow::operator[](BoardPart part) const {
  return const_cast<BoardNow&>(*this)[part];
}

bool RollbackPlan::leavesSomethingAlone() const {
  return std::any_of(files.begin(), files.end(),
                     [](const FileRepair& file) { return !file.leftAlone.empty(); });
}

bool RollbackPlan::changesSomething() const {
  return std::any_of(files.begin(), files.end(), [](const FileRepair& file) {
    return file.kind == RepairKind::PutBack || file.kind == RepairKind::Remove;
  });
}

RollbackPlan planRollback(const Journal& journal, const BoardNow& now) {
  RollbackPlan plan;
  if (journal.messageBase) planMessageBase(journal, now, plan);
  if (journal.bulletin) plan.files.push_back(planBulletin(journal, now.bulletin));
  plan.files.push_back(planLog(journal, now.log));
  plan.files.push_back(planUserFile(journal, now.userFile));
  return plan;
}

bool isPartWay(std::string_view now, std::string_view old, std::string_view newer, bool cut) {
  if (cut && now == newer) return true;
  const std::size_t shorter = std::min(now.size(), newer.size());
  const std::size_t same = static_cast<std::size_t>(
      std::mismatch(now.begin(), now.begin() + shorter, newer.begin()).first - now.begin());
  if (now.size() > old.size()) return same == now.size();
  return now.size() == old.size() && now.substr(same) == old.substr(same);
}

}  // namespace tierling

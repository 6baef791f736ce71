#include "journal/journal_files.h"

#include <algorithm>
#include <memory>

#include "platform/file_system.h"

namespace tierling {
namespace {

FileNow readWindow(const std::string& hostPath, const FileWindow& window, FileSystem& files) {
  FileNow now;
  now.exists = files.hostEntryExists(hostPath);
  if (!now.exists) return now;
  const std::unique_ptr<File> file = files.openHost(hostPath, OpenMode::ExistingBytesReadOnly);
  now.length = file->length();
  const std::int64_t size =
      std::min(window.size, std::max<std::int64_t>(now.length - window.from, 0));
  now.bytes.resize(static_cast<std::size_t>(size));
  now.bytes.resize(file->readAt(window.from, now.bytes.data(), now.bytes.size()));
  file->close();
  return now;
}

void putBack(const FileRepair& repair, FileSystem& files) {
  const std::unique_ptr<File> file = files.openHost(repair.hostPath, OpenMode::ExistingBytes);
  for (const ByteWrite& write : repair.writes) file->writeAt(write.offset, write.bytes);
  if (repair.cutTo) file->cutBack(*repair.cutTo);
  file->flush();
  file->close();
}

}  // namespace

JournalFound findJournal(FileSystem& files) {
  JournalFound found;
  found.hostPath = files.hostPath(kJournalName);
  found.exists = files.hostEntryExists(found.hostPath);
  if (!found.exists) return found;
  const std::unique_ptr<File> file =
      files.openHost(found.hostPath, OpenMode::ExistingBytesReadOnly);
  found.reading = decodeJournal(file->readAll());
  file->close();
  return found;
}

std::string setTornJournalAside(const JournalFound& found, FileSystem& files) {
  std::string aside = files.hostPath(kTornJournalName);
  files.rename(found.hostPath, aside);
  files.flushDirectoryOf(aside);
  return aside;
}

void writeJournal(const Journal& journal, const std::string& hostPath, FileSystem& files) {
  const bool isNew = !files.hostEntryExists(hostPath);
  const std::unique_ptr<File> file = files.openHost(hostPath, OpenMode::WriteText);
  file->writeAt(0, encodeJournal(journal));
  file->flush();
  file->close();
  if (isNew) files.flushDirectoryOf(hostPath);
}

void markJournal(JournalState state, const std::string& hostPath, FileSystem& files) {
  const std::unique_ptr<File> file = files.openHost(hostPath, OpenMode::ExistingBytes);
  file->writeAt(kJournalStateOffset, std::string(1, journalStateByte(state)));
  file->flush();
  file->close();
}

BoardNow readBoardNow(const Journal& journal, FileSystem& files) {
  BoardNow now;
  for (const BoardPart part : kBoardParts) {
    if (const std::optional<std::string> path = hostPathOf(journal, part)) {
      now[part] = readWindow(*path, windowOf(journal, part), files);
    }
  }
  return now;
}

void applyRollback(const RollbackPlan& plan, FileSystem& files) {
  for (const FileRepair& repair : plan.files) {
    if (repair.kind == RepairKind::PutBack) putBack(repair, files);
    if (repair.kind == RepairKind::Remove) {
      files.remove(repair.hostPath);
      files.flushDirectoryOf(repair.hostPath);
    }
  }
}

}  // namespace tierling

/*
 * Moves the undo journal and the files it describes between memory and the file system, and
 * settles how much is read, in what order bytes are written and when they are flushed. findJournal
 * gives the decoded journal, readBoardNow gathers what its files hold at present, and
 * applyRollback carries out a plan made from the two. writeJournal and markJournal handle the
 * journal's own bytes and its state. Nothing is remembered between calls: each looks files up
 * again through the FileSystem it is given.
 */
#include "journal/journal_files.h"

#include <algorithm>
#include <memory>

#include "base/settings.h"
#include "platform/file_system.h"

namespace tierling {
namespace {

// Fills the result in stages and stops at the first that fails: no file leaves exists false, and a
// file that is not taken has its facts but no bytes. The part must have a path in the journal,
// since the optional is dereferenced unchecked.
FileNow readWindow(const Journal& journal, BoardPart part, FileSystem& files) {
  const std::string dosPath = *dosPathOf(journal, part);
  FileNow now;
  const std::optional<FileFacts> facts = files.facts(dosPath);
  if (!facts) return now;
  now.exists = true;
  now.link = facts->link;
  now.regular = facts->kind == FileKind::Regular;
  now.device = facts->kind == FileKind::Device;
  now.identity = facts->identity;
  now.length = facts->length;
  if (!takesFile(journal, part, now)) return now;
  const std::unique_ptr<File> file = files.open(dosPath, OpenMode::ExistingBytesReadOnly);
  // The length is taken again from the open file, so the window is cut to the file really being
  // read.
  now.length = file->length();
  const FileWindow window = windowOf(journal, part);
  // For a window of 500 bytes from 1000, a length of 1200 gives 200 bytes, and a length of 900
  // gives 0 rather than a negative size.
  const std::int64_t size =
      std::min(window.size, std::max<std::int64_t>(now.length - window.from, 0));
  now.bytes.resize(static_cast<std::size_t>(size));
  // A read that comes up short shrinks the buffer, so no zero filling passes for file content.
  now.bytes.resize(file->readAt(window.from, now.bytes.data(), now.bytes.size()));
  file->close();
  return now;
}

void putBack(const FileRepair& repair, FileSystem& files) {
  const std::unique_ptr<File> file = files.open(repair.dosPath, OpenMode::ExistingBytes);
  for (const ByteWrite& write : repair.writes) file->writeAt(write.offset, write.bytes);
  // A repair without cutTo leaves the length as the writes left it.
  if (repair.cutTo) file->cutBack(*repair.cutTo);
  file->flush();
  file->close();
}

}  // namespace

JournalFound findJournal(FileSystem& files) {
  JournalFound found;
  if (!files.facts(kJournalName)) return found;
  found.exists = true;
  const std::unique_ptr<File> file = files.open(kJournalName, OpenMode::OwnRead);
  const std::int64_t length = file->length();
  if (length > kLargestJournal) {
    throw FatalError(RunError::OutOfStringSpace, Operation::FileLength,
                     {file->subject(), "it is " + std::to_string(length) +
                                           " bytes, and an undo journal holds at most " +
                                           std::to_string(kLargestJournal)});
  }
  // A file of 10 bytes gives 10 bytes here, which decodeJournal then reports as torn.
  std::string bytes(static_cast<std::size_t>(std::min(length, kJournalHeaderSize)), '\0');
  bytes.resize(file->readAt(0, bytes.data(), bytes.size()));
  const std::optional<std::int64_t> body = journalBodyLength(bytes);
  // A header that names a body of 500 bytes needs a file of exactly 528. Otherwise decodeJournal
  // gets the header alone and finds the journal torn.
  if (body && kJournalHeaderSize + *body == length) {
    bytes.resize(static_cast<std::size_t>(length));
    const std::size_t rest = bytes.size() - static_cast<std::size_t>(kJournalHeaderSize);
    bytes.resize(static_cast<std::size_t>(kJournalHeaderSize) +
                 file->readAt(kJournalHeaderSize, bytes.data() + kJournalHeaderSize, rest));
  }
  file->close();
  found.reading = decodeJournal(bytes);
  return found;
}

bool journalOfThisBoard(const Journal& journal, FileSystem& files) {
  return sameBoardFile(journal.board.directory, files.currentDirectory().identity);
}

void setJournalAside(FileSystem& files) {
  files.rename(kJournalName, kSetAsideJournalName);
  // Both names are in the current directory, so one flush covers the old entry and the new.
  files.flushDirectoryOf(kSetAsideJournalName);
}

void writeJournal(const Journal& journal, FileSystem& files) {
  // Asked before the open, which creates a missing file and would make the answer false every
  // time.
  const bool isNew = !files.facts(kJournalName);
  const std::unique_ptr<File> file = files.open(kJournalName, OpenMode::OwnWrite);
  file->writeAt(0, encodeJournal(journal));
  file->flush();
  file->close();
  if (isNew) files.flushDirectoryOf(kJournalName);
}

void markJournal(JournalState state, FileSystem& files) {
  const std::unique_ptr<File> file = files.open(kJournalName, OpenMode::OwnBytes);
  // The state byte is outside the checksum, so it can change alone without the journal being
  // encoded again.
  file->writeAt(kJournalStateOffset, std::string(1, journalStateByte(state)));
  file->flush();
  file->close();
}

BoardNow readBoardNow(const Journal& journal, FileSystem& files) {
  BoardNow now;
  for (const BoardPart part : kBoardParts) {
    // A part without a path keeps its default entry, which says that no file exists.
    if (dosPathOf(journal, part)) now[part] = readWindow(journal, part, files);
  }
  return now;
}

void applyRollback(const RollbackPlan& plan, FileSystem& files) {
  // A repair of a kind other than these two is passed over without touching its file.
  for (const FileRepair& repair : plan.files) {
    if (repair.kind == RepairKind::PutBack) putBack(repair, files);
    if (repair.kind == RepairKind::Remove) {
      files.remove(repair.dosPath);
      files.flushDirectoryOf(repair.dosPath);
    }
  }
}

}  // namespace tierling

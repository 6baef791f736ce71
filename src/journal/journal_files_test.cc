/*
 * Runs the journal's file functions against a file system in memory that logs each change as a
 * line of text. Tests compare those lines, so the order of writes and flushes is checked along
 * with the final contents. Several note the log's size first and look only at what was added after
 * it. The scenes supply a journal with the files before and after its run, and placeScene sets up
 * the files that a rollback starts from.
 */
#include "journal/journal_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/journal_scene.h"
#include "testing/memory_file_system.h"

namespace tierling {
namespace {

using testing::journalScene;
using testing::JournalScene;
using testing::MemoryFileSystem;

// Copies the log's tail, so the result stays valid while further changes are logged. The start
// must not be past the log's end.
std::vector<std::string> changesSince(const MemoryFileSystem& files, std::size_t start) {
  return {files.changes().begin() + static_cast<std::ptrdiff_t>(start), files.changes().end()};
}

TEST(JournalFilesTest, JournalIsWrittenWholeAndFlushedWithItsDirectory) {
  MemoryFileSystem files;
  const Journal journal = journalScene().journal;
  const std::string size = std::to_string(encodeJournal(journal).size());
  JournalFound found = findJournal(files);
  EXPECT_FALSE(found.exists);

  writeJournal(journal, files);
  // A write is logged with its offset and its length. The directory flush names an empty path
  // because the journal's name has no directory part.
  EXPECT_EQ(files.changes(),
            (std::vector<std::string>{"create tierling.und", "write tierling.und 0 " + size,
                                      "flush tierling.und", "flush-dir "}));
  found = findJournal(files);
  ASSERT_TRUE(found.exists && found.reading.journal);
  EXPECT_EQ(*found.reading.journal, journal);

  // Over an old journal: the directory entry is there already.
  const std::size_t start = files.changes().size();
  writeJournal(journal, files);
  EXPECT_EQ(changesSince(files, start),
            (std::vector<std::string>{"empty tierling.und", "write tierling.und 0 " + size,
                                      "flush tierling.und"}));
}

TEST(JournalFilesTest, MarkIsOneByteFlushed) {
  MemoryFileSystem files;
  const Journal journal = journalScene().journal;
  writeJournal(journal, files);
  const std::size_t start = files.changes().size();
  markJournal(JournalState::Complete, files);
  // One byte is written at offset 18, the state byte behind the 16 bytes of magic and the two of
  // the version.
  EXPECT_EQ(changesSince(files, start),
            (std::vector<std::string>{"write tierling.und 18 1", "flush tierling.und"}));
  const JournalFound found = findJournal(files);
  ASSERT_TRUE(found.reading.journal);
  EXPECT_EQ(found.reading.journal->state, JournalState::Complete);
  // A finished journal can be marked again, and it still decodes because its checksum does not
  // cover the state.
  markJournal(JournalState::Undone, files);
  EXPECT_EQ(findJournal(files).reading.journal->state, JournalState::Undone);
}

TEST(JournalFilesTest, TornJournalIsSetAsideOverAnOldOne) {
  MemoryFileSystem files;
  // At 100 bytes the 28-byte header is whole but the body is not, so the size disagrees with the
  // header and the body is not read.
  files.addFile("TIERLING.UND", encodeJournal(journalScene().journal).substr(0, 100));
  files.addFile("TIERLING.UNX", "an older torn one");
  const JournalFound found = findJournal(files);
  EXPECT_TRUE(found.exists && !found.whole());
  EXPECT_EQ(found.reading.fault, JournalFault::Torn);
  const std::size_t start = files.changes().size();
  setJournalAside(files);
  EXPECT_FALSE(files.isFile("TIERLING.UND"));
  // The older file held 17 bytes, so a size of 100 shows that the torn journal took its place.
  EXPECT_EQ(files.contents("TIERLING.UNX").size(), 100u);
  EXPECT_EQ(changesSince(files, start),
            (std::vector<std::string>{"rename tierling.und tierling.unx", "flush-dir "}));
}

// The journal is read only as far as it may be trusted: a journal larger
// than any run writes is refused by its size, one whose size does not agree
// with its header is not read past the header, and one that is not the
// run's own file is not read at all.
TEST(JournalFilesTest, JournalIsReadOnlyWhenItMayBe) {
  const std::string whole = encodeJournal(journalScene().journal);
  {
    MemoryFileSystem files;
    // One byte over the limit. The content is no journal either, but the size is checked first, so
    // the call throws instead of returning a fault.
    files.addFile("TIERLING.UND", std::string(static_cast<std::size_t>(kLargestJournal) + 1, 'x'));
    try {
      findJournal(files);
      ADD_FAILURE() << "an oversized journal was read";
    } catch (const FatalError& failure) {
      EXPECT_EQ(failure.error(), RunError::OutOfStringSpace);
      // The reason names the limit as well as the size. The size here is 4194305, so only the
      // limit can match this text.
      EXPECT_NE(failure.detail().reason.find("4194304"), std::string::npos);
    }
  }
  {
    MemoryFileSystem files;
    // Four bytes too many make the size disagree with the header, so decodeJournal is given the
    // header without its body.
    files.addFile("TIERLING.UND", whole + "more");
    const JournalFound found = findJournal(files);
    EXPECT_EQ(found.reading.fault, JournalFault::Torn) << found.reading.why;
  }
  {
    MemoryFileSystem files;
    files.addFile("TIERLING.UND", whole);
    files.markUntrusted("TIERLING.UND", "it belongs to uid 1000");
    try {
      findJournal(files);
      ADD_FAILURE() << "an untrusted journal was read";
    } catch (const FatalError& failure) {
      EXPECT_EQ(failure.error(), RunError::PermissionDenied);
      // The reason given to markUntrusted comes back in the error's detail.
      EXPECT_EQ(failure.detail().reason, "it belongs to uid 1000");
    }
    EXPECT_EQ(files.contents("TIERLING.UND"), whole);
  }
}

// Through the file system: what the plan reads, and what it does.
TEST(JournalFilesTest, RollbackPutsTheBoardBackAndFlushesWhatItChanged) {
  // The first scene uses the default options. In the second the log, the bulletin and the mail
  // files did not exist before the run, so putting the board back means removing them.
  for (const testing::SceneOptions& options :
       {testing::SceneOptions{},
        testing::SceneOptions{
            .logExisted = false, .bulletinExisted = false, .mailExisted = false}}) {
    const JournalScene scene = journalScene(options);
    JournalScene placed = scene;
    MemoryFileSystem files;
    testing::placeScene(scene.after, files, placed.journal);
    const std::size_t start = files.changes().size();
    const RollbackPlan plan = planRollback(placed.journal, readBoardNow(placed.journal, files));
    // Reading the board and planning must log no change; only applyRollback may.
    EXPECT_EQ(files.changes().size(), start);
    applyRollback(plan, files);
    // The whole set of files is compared, so a file that should have been removed fails this as
    // surely as one with wrong content.
    EXPECT_EQ(files.files(), scene.before);
    EXPECT_EQ(files.openFiles(), 0);
    const std::vector<std::string>& changes = files.changes();
    for (const FileRepair& repair : plan.files) {
      const std::string host = files.hostPath(repair.dosPath);
      // A file put back is flushed after its last change; a removed one's directory after it.
      const std::string last =
          repair.kind == RepairKind::Remove ? "remove " + host : "cut " + host + " ";
      // The search runs from the log's end, so it stops at the last change to this file. For a
      // file put back, that is a cut or a write, whichever came later.
      const auto done = std::find_if(changes.rbegin(), changes.rend(), [&](const std::string& c) {
        return c.starts_with(last) ||
               (repair.kind == RepairKind::PutBack && c.starts_with("write " + host));
      });
      // This also requires that each repair in the plan left a change in the log.
      ASSERT_NE(done, changes.rend()) << host;
      const std::string flush = repair.kind == RepairKind::Remove
                                    ? "flush-dir " + host.substr(0, host.rfind('/'))
                                    : "flush " + host;
      // The iterator runs backwards, so one step back from it is the entry logged just after the
      // change. Anything between the change and its flush fails here.
      EXPECT_EQ(*(done - 1), flush) << host;
    }
  }
}

TEST(JournalFilesTest, ReadsOnlyTheWindowOfEachFile) {
  JournalScene scene = journalScene();
  MemoryFileSystem files;
  testing::placeScene(scene.after, files, scene.journal);
  // The 5000 bytes in front make the log reach well past its window, so the window is read at its
  // full size and not cut short by the file's end.
  files.addFile(testing::kSceneLog, std::string(5000, 'x') + scene.after.at(testing::kSceneLog));
  const BoardNow now = readBoardNow(scene.journal, files);
  EXPECT_EQ(now.log.length,
            5000 + static_cast<std::int64_t>(scene.after.at(testing::kSceneLog).size()));
  EXPECT_EQ(static_cast<std::int64_t>(now.log.bytes.size()),
            windowOf(scene.journal, BoardPart::Log).size);
  // The window of the texts starts at byte 710 and runs to the file's end; what lies before it is
  // not returned.
  EXPECT_EQ(now.texts.bytes, scene.after.at(testing::kSceneTexts).substr(710));
}

// A file at a journal's name that is not the one the run found is not read:
// its facts alone make the plan leave it alone.
TEST(JournalFilesTest, AnotherFileAtTheNameIsNotRead) {
  JournalScene scene = journalScene();
  MemoryFileSystem files;
  testing::placeScene(scene.after, files, scene.journal);
  // The new file has the same content under another identity, so only the identity can tell it
  // from the one in the journal.
  files.replaceFile(testing::kSceneLog, scene.after.at(testing::kSceneLog));
  // Counting opens tells a file that was never opened from one that was opened and gave no bytes.
  const int opens = files.opens();
  const BoardNow now = readBoardNow(scene.journal, files);
  EXPECT_TRUE(now.log.exists);
  EXPECT_TRUE(now.log.bytes.empty());
  EXPECT_NE(now.log.identity, scene.journal.log.identity);
  EXPECT_EQ(files.opens() - opens, 4);  // every file of the journal but the log
}

}  // namespace
}  // namespace tierling

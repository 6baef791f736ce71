#include "journal/journal_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/journal_scene.h"
#include "testing/memory_file_system.h"

namespace tierling {
namespace {

using testing::journalScene;
using testing::JournalScene;
using testing::MemoryFileSystem;

std::vector<std::string> changesSince(const MemoryFileSystem& files, std::size_t start) {
  return {files.changes().begin() + static_cast<std::ptrdiff_t>(start), files.changes().end()};
}

TEST(JournalFilesTest, JournalIsWrittenWholeAndFlushedWithItsDirectory) {
  MemoryFileSystem files;
  const Journal journal = journalScene().journal;
  const std::string size = std::to_string(encodeJournal(journal).size());
  JournalFound found = findJournal(files);
  EXPECT_EQ(found.hostPath, "tierling.und");
  EXPECT_FALSE(found.exists);

  writeJournal(journal, found.hostPath, files);
  EXPECT_EQ(files.changes(),
            (std::vector<std::string>{"create tierling.und", "write tierling.und 0 " + size,
                                      "flush tierling.und", "flush-dir "}));
  found = findJournal(files);
  ASSERT_TRUE(found.exists && found.reading.journal);
  EXPECT_EQ(*found.reading.journal, journal);

  // Over an old journal: the directory entry is there already.
  const std::size_t start = files.changes().size();
  writeJournal(journal, found.hostPath, files);
  EXPECT_EQ(changesSince(files, start),
            (std::vector<std::string>{"empty tierling.und", "write tierling.und 0 " + size,
                                      "flush tierling.und"}));
}

TEST(JournalFilesTest, MarkIsOneByteFlushed) {
  MemoryFileSystem files;
  const Journal journal = journalScene().journal;
  writeJournal(journal, "tierling.und", files);
  const std::size_t start = files.changes().size();
  markJournal(JournalState::Complete, "tierling.und", files);
  EXPECT_EQ(changesSince(files, start),
            (std::vector<std::string>{"write tierling.und 18 1", "flush tierling.und"}));
  const JournalFound found = findJournal(files);
  ASSERT_TRUE(found.reading.journal);
  EXPECT_EQ(found.reading.journal->state, JournalState::Complete);
  markJournal(JournalState::Undone, "tierling.und", files);
  EXPECT_EQ(findJournal(files).reading.journal->state, JournalState::Undone);
}

TEST(JournalFilesTest, TornJournalIsSetAsideOverAnOldOne) {
  MemoryFileSystem files;
  files.addFile("TIERLING.UND", encodeJournal(journalScene().journal).substr(0, 100));
  files.addFile("TIERLING.UNX", "an older torn one");
  const JournalFound found = findJournal(files);
  EXPECT_TRUE(found.torn());
  EXPECT_EQ(found.reading.fault, "it is cut short");
  EXPECT_EQ(setTornJournalAside(found, files), "tierling.unx");
  EXPECT_FALSE(files.isFile("TIERLING.UND"));
  EXPECT_EQ(files.contents("TIERLING.UNX").size(), 100u);
  EXPECT_EQ(changesSince(files, 0),
            (std::vector<std::string>{"rename tierling.und tierling.unx", "flush-dir "}));
}

// Through the file system: what the plan reads, and what it does.
TEST(JournalFilesTest, RollbackPutsTheBoardBackAndFlushesWhatItChanged) {
  for (const testing::SceneOptions& options :
       {testing::SceneOptions{},
        testing::SceneOptions{
            .logExisted = false, .bulletinExisted = false, .mailExisted = false}}) {
    const JournalScene scene = journalScene(options);
    MemoryFileSystem files;
    for (const auto& [path, bytes] : scene.after) files.addFile(path, bytes);
    const RollbackPlan plan = planRollback(scene.journal, readBoardNow(scene.journal, files));
    EXPECT_TRUE(files.changes().empty());
    applyRollback(plan, files);
    EXPECT_EQ(files.files(), scene.before);
    EXPECT_EQ(files.openFiles(), 0);
    const std::vector<std::string>& changes = files.changes();
    for (const FileRepair& repair : plan.files) {
      // A file put back is flushed after its last change; a removed one's directory after it.
      const std::string last = repair.kind == RepairKind::Remove ? "remove " + repair.hostPath
                                                                 : "cut " + repair.hostPath + " ";
      const auto done = std::find_if(changes.rbegin(), changes.rend(), [&](const std::string& c) {
        return c.starts_with(last) ||
               (repair.kind == RepairKind::PutBack && c.starts_with("write " + repair.hostPath));
      });
      ASSERT_NE(done, changes.rend()) << repair.hostPath;
      const std::string flush =
          repair.kind == RepairKind::Remove
              ? "flush-dir " + repair.hostPath.substr(0, repair.hostPath.rfind('/'))
              : "flush " + repair.hostPath;
      EXPECT_EQ(*(done - 1), flush) << repair.hostPath;
    }
  }
}

TEST(JournalFilesTest, ReadsOnlyTheWindowOfEachFile) {
  const JournalScene scene = journalScene();
  MemoryFileSystem files;
  for (const auto& [path, bytes] : scene.after) files.addFile(path, bytes);
  files.addFile(testing::kSceneLog, std::string(5000, 'x') + scene.after.at(testing::kSceneLog));
  const BoardNow now = readBoardNow(scene.journal, files);
  EXPECT_EQ(now.log.length,
            5000 + static_cast<std::int64_t>(scene.after.at(testing::kSceneLog).size()));
  EXPECT_EQ(static_cast<std::int64_t>(now.log.bytes.size()),
            windowOf(scene.journal, BoardPart::Log).size);
  EXPECT_EQ(now.texts.bytes, scene.after.at(testing::kSceneTexts).substr(710));
}

}  // namespace
}  // namespace tierling

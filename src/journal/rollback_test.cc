#include "journal/rollback.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/journal_scene.h"
#include "testing/record_layout.h"

namespace tierling {
namespace {

using testing::journalScene;
using testing::JournalScene;
using testing::SceneOptions;
using Files = std::map<std::string, std::string>;

constexpr std::size_t kRecord = testing::UsersDat::kRecord;
constexpr std::size_t kName = testing::UsersDat::kName;
constexpr std::size_t kTitle = testing::UsersDat::kTitle;
constexpr std::size_t kLevel = testing::UsersDat::kLevel;

// What readBoardNow would read of `files`.
BoardNow nowOf(const Journal& journal, const Files& files) {
  BoardNow now;
  for (const BoardPart part : kBoardParts) {
    const std::optional<std::string> path = hostPathOf(journal, part);
    if (!path || !files.count(*path)) continue;
    const std::string& bytes = files.at(*path);
    const FileWindow window = windowOf(journal, part);
    now[part].exists = true;
    now[part].length = static_cast<std::int64_t>(bytes.size());
    if (window.from < now[part].length) {
      now[part].bytes = bytes.substr(static_cast<std::size_t>(window.from),
                                     static_cast<std::size_t>(window.size));
    }
  }
  return now;
}

// What applyRollback would make of `files`.
Files applied(const RollbackPlan& plan, Files files) {
  for (const FileRepair& repair : plan.files) {
    if (repair.kind == RepairKind::Remove) files.erase(repair.hostPath);
    if (repair.kind != RepairKind::PutBack) continue;
    std::string& bytes = files.at(repair.hostPath);
    for (const ByteWrite& write : repair.writes) {
      const auto offset = static_cast<std::size_t>(write.offset);
      if (bytes.size() < offset + write.bytes.size()) bytes.resize(offset + write.bytes.size());
      bytes.replace(offset, write.bytes.size(), write.bytes);
    }
    if (repair.cutTo) bytes.resize(static_cast<std::size_t>(*repair.cutTo));
  }
  return files;
}

RollbackPlan planFor(const JournalScene& scene, const Files& files) {
  return planRollback(scene.journal, nowOf(scene.journal, files));
}

// Every line of what is left alone, "host path: why", one per line.
std::string leftAloneOf(const RollbackPlan& plan) {
  std::string lines;
  for (const FileRepair& repair : plan.files) {
    for (const std::string& why : repair.leftAlone) lines += repair.hostPath + ": " + why + "\n";
  }
  return lines;
}

const SceneOptions kBoards[] = {
    {},
    {.logEndsWithMark = false},
    {.logExisted = false, .bulletinExisted = false, .mailExisted = false},
    {.withNotices = false},
    {.logEndsWithMark = true, .withNotices = false},
};

TEST(RollbackTest, PartWayStatesOfAWriteOverOldBytes) {
  const struct {
    std::string_view now, old, newer;
    bool cut, partWay;
  } cases[] = {
      {"abcd", "abcd", "XY", false, true},    // not begun
      {"Xbcd", "abcd", "XY", false, true},    // part way
      {"XYcd", "abcd", "XY", false, true},    // all written, old tail behind
      {"XY", "abcd", "XY", false, false},     // a cut the write does not make
      {"XY", "abcd", "XY", true, true},       // and one it makes
      {"XYZ", "ab", "XYZW", false, true},     // grown past the old end
      {"XYZWx", "ab", "XYZW", false, false},  // grown past the new end
      {"XbQd", "abcd", "XY", false, false},   // a byte neither
      {"aY", "ab", "XY", false, false},       // new bytes after old ones
      {"", "", "XY", true, true},             // made, nothing written yet
      {"X", "", "XY", true, true},
      {"Q", "", "XY", true, false},
      {"ab", "ab", "ab", false, true},  // the same bytes either way
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPartWay(c.now, c.old, c.newer, c.cut), c.partWay)
        << c.now << " over " << c.old << " by " << c.newer;
  }
}

TEST(RollbackTest, AfterTheRunEveryFileGoesBack) {
  for (const SceneOptions& board : kBoards) {
    const JournalScene scene = journalScene(board);
    const RollbackPlan plan = planFor(scene, scene.after);
    EXPECT_EQ(applied(plan, scene.after), scene.before);
    EXPECT_EQ(leftAloneOf(plan), "");
    EXPECT_TRUE(plan.changesSomething());
  }
}

TEST(RollbackTest, BeforeTheRunNothingChanges) {
  for (const SceneOptions& board : kBoards) {
    const JournalScene scene = journalScene(board);
    const RollbackPlan plan = planFor(scene, scene.before);
    EXPECT_FALSE(plan.changesSomething());
    EXPECT_EQ(leftAloneOf(plan), "");
    for (const FileRepair& repair : plan.files) EXPECT_EQ(repair.kind, RepairKind::AsFound);
  }
}

TEST(RollbackTest, PlanIsCarriedOutLastWriteFirst) {
  const JournalScene scene = journalScene();
  std::vector<std::string> order;
  for (const FileRepair& repair : planFor(scene, scene.after).files)
    order.push_back(repair.hostPath);
  EXPECT_EQ(order, (std::vector<std::string>{testing::kSceneHeaders, testing::kSceneTexts,
                                             testing::kSceneBulletin, testing::kSceneLog,
                                             testing::kSceneUsers}));
}

// Each file at every point its writes pass through, the others as after the
// run: every one goes back to the bytes the run found.
TEST(RollbackTest, EveryPointOfARunStoppedPartWayGoesBack) {
  for (const SceneOptions& board : kBoards) {
    const JournalScene scene = journalScene(board);
    const auto expectBack = [&](Files files, const std::string& path, std::string bytes,
                                const std::string& point) {
      files[path] = std::move(bytes);
      const RollbackPlan plan = planFor(scene, files);
      EXPECT_EQ(applied(plan, files), scene.before) << path << " " << point;
      EXPECT_EQ(leftAloneOf(plan), "") << path << " " << point;
    };
    const std::string& logBefore = scene.before.count(testing::kSceneLog)
                                       ? scene.before.at(testing::kSceneLog)
                                       : std::string();
    const JournalLog& log = scene.journal.log;
    for (std::size_t k = 0; k <= log.block.size(); ++k) {
      std::string bytes = logBefore;
      const auto start = static_cast<std::size_t>(log.blockStart);
      if (bytes.size() < start + k) bytes.resize(start + k);
      bytes.replace(start, k, log.block, 0, k);
      expectBack(scene.after, testing::kSceneLog, bytes, "block written to " + std::to_string(k));
    }
    if (!scene.journal.bulletin) continue;
    const JournalBulletin& bulletin = *scene.journal.bulletin;
    for (std::size_t k = 0; k <= bulletin.newContent.size(); ++k) {
      std::string bytes = bulletin.oldContent;
      if (bytes.size() < k) bytes.resize(k);
      bytes.replace(0, k, bulletin.newContent, 0, k);
      expectBack(scene.after, testing::kSceneBulletin, bytes, "written to " + std::to_string(k));
    }
    // The message base: email.dat at every length up to the run's, email.hdr
    // as found (the run writes the texts first).
    Files texts = scene.after;
    if (scene.before.count(testing::kSceneHeaders)) {
      texts[testing::kSceneHeaders] = scene.before.at(testing::kSceneHeaders);
    } else {
      texts.erase(testing::kSceneHeaders);
    }
    const std::string& textsAfter = scene.after.at(testing::kSceneTexts);
    for (auto k = static_cast<std::size_t>(scene.journal.messageBase->texts.oldLength);
         k <= textsAfter.size(); ++k) {
      expectBack(texts, testing::kSceneTexts, textsAfter.substr(0, k),
                 "cut at " + std::to_string(k));
    }
  }
}

TEST(RollbackTest, UserChangedSinceIsLeftWholeAndTheRestGoesBack) {
  const JournalScene scene = journalScene();
  const std::size_t record5 = 5 * kRecord;
  const struct {
    const char* what;
    std::size_t offset;
    char byte;
    const char* leftAlone;
  } cases[] = {
      {"title", record5 + kTitle + 3, '!',
       "record 5 (Dee Modem): its title has changed since the run"},
      {"level", record5 + kLevel, '\x63',
       "record 5 (Dee Modem): its level has changed since the run"},
      {"name", record5 + kName + 1, 'B',
       "record 5 (Dee Modem): the record holds another user now (Bee Modem)"},
  };
  for (const auto& c : cases) {
    Files files = scene.after;
    std::string& users = files[testing::kSceneUsers];
    users[c.offset] = c.byte;
    const RollbackPlan plan = planFor(scene, files);
    EXPECT_EQ(leftAloneOf(plan), std::string(testing::kSceneUsers) + ": " + c.leftAlone + "\n");
    const Files back = applied(plan, files);
    // Record 5 stays as found, changed byte and all; every other byte is as before.
    std::string expected = scene.before.at(testing::kSceneUsers);
    expected.replace(record5, kRecord, users, record5, kRecord);
    EXPECT_EQ(back.at(testing::kSceneUsers), expected) << c.what;
    Files others = back;
    others.erase(testing::kSceneUsers);
    Files othersBefore = scene.before;
    othersBefore.erase(testing::kSceneUsers);
    EXPECT_EQ(others, othersBefore) << c.what;
  }
}

TEST(RollbackTest, UserFileCutShortOrGone) {
  const JournalScene scene = journalScene();
  Files files = scene.after;
  files[testing::kSceneUsers].resize(5 * kRecord);
  RollbackPlan plan = planFor(scene, files);
  EXPECT_EQ(leftAloneOf(plan), std::string(testing::kSceneUsers) +
                                   ": record 5 (Dee Modem): the record is no longer in the file\n");
  EXPECT_EQ(applied(plan, files).at(testing::kSceneUsers),
            scene.before.at(testing::kSceneUsers).substr(0, 5 * kRecord));
  files.erase(testing::kSceneUsers);
  plan = planFor(scene, files);
  EXPECT_EQ(leftAloneOf(plan), std::string(testing::kSceneUsers) + ": the file is gone\n");
}

// What someone else wrote since stays, and is named.
TEST(RollbackTest, NoticesChangedSinceAreLeftAlone) {
  const JournalScene scene = journalScene();
  const std::string laterMail = std::string(355, 'm');
  const struct {
    const char* what;
    std::string path;
    std::string bytes;  // the file's bytes now; empty: removed
    std::string leftAlone;
  } cases[] = {
      {"log appended to", testing::kSceneLog, scene.after.at(testing::kSceneLog) + "later\r\n",
       std::string(testing::kSceneLog) + ": the log was written to after the run\n"},
      {"log cut", testing::kSceneLog, scene.before.at(testing::kSceneLog).substr(0, 10),
       std::string(testing::kSceneLog) + ": the log was written to after the run\n"},
      {"bulletin rewritten", testing::kSceneBulletin, std::string(613, '#'),
       std::string(testing::kSceneBulletin) + ": the bulletin was changed after the run\n"},
      {"mail appended", testing::kSceneTexts, scene.after.at(testing::kSceneTexts) + laterMail,
       std::string(testing::kSceneHeaders) +
           ": left as it is with email.dat, which belongs with it\n" + testing::kSceneTexts +
           ": mail was added after the run\n"},
      {"other records", testing::kSceneTexts, scene.before.at(testing::kSceneTexts) + laterMail,
       std::string(testing::kSceneHeaders) +
           ": left as it is with email.dat, which belongs with it\n" + testing::kSceneTexts +
           ": it holds records the run did not write\n"},
      {"texts shortened", testing::kSceneTexts, "x",
       std::string(testing::kSceneHeaders) +
           ": left as it is with email.dat, which belongs with it\n" + testing::kSceneTexts +
           ": the file is shorter than the run found it\n"},
  };
  for (const auto& c : cases) {
    Files files = scene.after;
    files[c.path] = c.bytes;
    const RollbackPlan plan = planFor(scene, files);
    EXPECT_EQ(leftAloneOf(plan), c.leftAlone) << c.what;
    const Files back = applied(plan, files);
    EXPECT_EQ(back.at(c.path), c.bytes) << c.what;
    EXPECT_EQ(back.at(testing::kSceneUsers), scene.before.at(testing::kSceneUsers)) << c.what;
  }
}

// The board took mail after a run stopped before its own mail: the message
// base holds as many bytes as the run's would, but not the run's records.
TEST(RollbackTest, MailOfTheBoardAfterAStoppedRunIsKept) {
  const JournalScene scene = journalScene({.mailExisted = false});
  Files files = scene.before;
  files[testing::kSceneTexts] = std::string(355, 't');
  files[testing::kSceneHeaders] = std::string(326, 'h');
  const RollbackPlan plan = planFor(scene, files);
  EXPECT_TRUE(plan.leavesSomethingAlone());
  EXPECT_EQ(applied(plan, files), files);
}

TEST(RollbackTest, FileTheRunMadeIsRemovedOnlyWhenItHoldsTheRunsBytes) {
  const JournalScene scene = journalScene({.logExisted = false, .bulletinExisted = false});
  Files files = scene.after;
  files[testing::kSceneBulletin] += "more";
  files[testing::kSceneLog] = "Q" + files[testing::kSceneLog].substr(1);
  const RollbackPlan plan = planFor(scene, files);
  const Files back = applied(plan, files);
  EXPECT_EQ(back.at(testing::kSceneBulletin), files.at(testing::kSceneBulletin));
  EXPECT_EQ(back.at(testing::kSceneLog), files.at(testing::kSceneLog));
  EXPECT_EQ(leftAloneOf(plan), std::string(testing::kSceneBulletin) +
                                   ": the bulletin was changed after the run\n" +
                                   testing::kSceneLog + ": the log was written to after the run\n");
}

TEST(RollbackTest, SaysWhatItPutsBack) {
  const JournalScene scene = journalScene();
  std::string said;
  for (const FileRepair& repair : planFor(scene, scene.after).files) said += repair.putBack + "\n";
  EXPECT_EQ(said,
            "back to its old 652 bytes (2 records taken out)\n"
            "back to its old 710 bytes (2 records taken out)\n"
            "its old content (2013 bytes)\n"
            "back to its old 101 bytes\n"
            "levels and titles in 3 records\n");
  said.clear();
  const JournalScene made =
      journalScene({.logExisted = false, .bulletinExisted = false, .mailExisted = false});
  for (const FileRepair& repair : planFor(made, made.after).files) said += repair.putBack + "\n";
  EXPECT_EQ(said,
            "removed (the run made it)\nremoved (the run made it)\n"
            "removed (the run made it)\nremoved (the run made it)\n"
            "levels and titles in 3 records\n");
}

}  // namespace
}  // namespace tierling

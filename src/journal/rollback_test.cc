/*
 * Tests the rollback plan on files held in memory, as a map from host path to bytes. A scene gives
 * a journal with the files before and after its run; a test alters the files or the facts about
 * their names, nowOf turns them into what a reader would report, planFor makes the plan and checks
 * its limits, and applied carries it out on a copy. The result is then compared with the scene's
 * earlier bytes, and the refusals with their exact lines. Whole maps are compared where possible,
 * so a file wrongly kept, made or removed shows as well as a wrong byte.
 */
#include "journal/rollback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// The board's files by DOS path, as the journal names them.
constexpr char kUsers[] = "bbs\\data\\users.dat";
constexpr char kLog[] = "bbs\\LOGS\\RANKLOG.TXT";
constexpr char kBulletin[] = "bbs\\misc\\promoted.ans";
constexpr char kTexts[] = "bbs\\msgs\\email.dat";
constexpr char kHeaders[] = "bbs\\msgs\\email.hdr";

// The scene's key of a DOS path: its letters folded, "/" between its names.
std::string hostOf(std::string_view dosPath) {
  std::string path;
  // "bbs\LOGS\RANKLOG.TXT" becomes "bbs/logs/ranklog.txt", the form in which the scene keys its
  // files.
  for (const char c : dosPath) path += c == '\\' ? '/' : static_cast<char>(std::tolower(c));
  return path;
}

// What a name reaches, where it is not a regular file of its own with the
// journal's identity (for a file the run made: a new identity).
struct Facts {
  bool link = false;
  // True by default, so a case that sets only `link` describes a link to a regular file.
  bool regular = true;
  bool device = false;
  // Left unset, the file keeps the identity nowOf gives it: the journal's, or a new one where the
  // journal has none.
  std::optional<FileIdentity> identity = std::nullopt;
};
using FactsByPath = std::map<std::string, Facts>;  // by host path

// What readBoardNow would read of `files`: the facts of each, and the bytes
// of the window of those the plan takes.
BoardNow nowOf(const Journal& journal, const Files& files, const FactsByPath& facts = {}) {
  BoardNow now;
  for (const BoardPart part : kBoardParts) {
    const std::optional<std::string> dosPath = dosPathOf(journal, part);
    // A skipped part keeps its default FileNow, whose `exists` is false. Skipping also keeps
    // recordedOf and windowOf, below, from being asked about a part the journal does not have.
    if (!dosPath || !files.count(hostOf(*dosPath))) continue;
    const std::string path = hostOf(*dosPath);
    const std::string& bytes = files.at(path);
    const auto given = facts.find(path);
    FileNow& file = now[part];
    file.exists = true;
    file.link = given != facts.end() && given->second.link;
    file.regular = given == facts.end() || given->second.regular;
    file.device = given != facts.end() && given->second.device;
    const FileIdentity recorded = recordedOf(journal, part).identity;
    // A file the run made has no identity in the journal, so it gets one that differs from the
    // empty one, as a file on disk would have.
    file.identity = recorded == FileIdentity{} ? FileIdentity{0x801, 900} : recorded;
    if (given != facts.end() && given->second.identity) file.identity = *given->second.identity;
    file.length = static_cast<std::int64_t>(bytes.size());
    const FileWindow window = windowOf(journal, part);
    // Asked only now, when the facts it judges by are filled in. The bytes of a refused file stay
    // empty, so a planner that looked at them would give a wrong answer here. The second test
    // keeps substr from throwing on a file that ends before its window.
    if (takesFile(journal, part, file) && window.from < file.length) {
      file.bytes = bytes.substr(static_cast<std::size_t>(window.from),
                                static_cast<std::size_t>(window.size));
    }
  }
  return now;
}

// What applyRollback would make of `files`.
Files applied(const RollbackPlan& plan, Files files) {
  // Follows the plan's order and, within a repair, makes the writes first and the cut last, as
  // FileRepair lays down.
  for (const FileRepair& repair : plan.files) {
    const std::string path = hostOf(repair.dosPath);
    if (repair.kind == RepairKind::Remove) files.erase(path);
    if (repair.kind != RepairKind::PutBack) continue;
    // Throws when a plan puts back a file that is not there, which fails the test.
    std::string& bytes = files.at(path);
    for (const ByteWrite& write : repair.writes) {
      const auto offset = static_cast<std::size_t>(write.offset);
      // A write past the end makes the file longer, as it would on disk; replace alone would throw
      // for an offset beyond the end.
      if (bytes.size() < offset + write.bytes.size()) bytes.resize(offset + write.bytes.size());
      bytes.replace(offset, write.bytes.size(), write.bytes);
    }
    if (repair.cutTo) bytes.resize(static_cast<std::size_t>(*repair.cutTo));
  }
  return files;
}

// The plan over `files`, which must stay inside the journal's files.
RollbackPlan planFor(const JournalScene& scene, const Files& files, const FactsByPath& facts = {}) {
  // Since nearly every test gets its plan here, the limits of planStaysInside are checked over all
  // those states, not just in the test made for them.
  RollbackPlan plan = planRollback(scene.journal, nowOf(scene.journal, files, facts));
  EXPECT_TRUE(planStaysInside(scene.journal, plan));
  return plan;
}

// Every line of what is left alone, "DOS path: why", one per line.
std::string leftAloneOf(const RollbackPlan& plan) {
  // The lines come in the plan's order, so email.hdr stands before email.dat in the expected texts
  // below. An empty result means that nothing was refused.
  std::string lines;
  for (const FileRepair& repair : plan.files) {
    for (const std::string& why : repair.leftAlone) lines += repair.dosPath + ": " + why + "\n";
  }
  return lines;
}

// The boards the broad tests go through: the usual one, a log without its end mark, a board where
// the log, the bulletin and the mail were not there before the run, and runs without notices.
// Between them they reach both the put-back and the remove branch of the planners.
const SceneOptions kBoards[] = {
    {},
    {.logEndsWithMark = false},
    {.logExisted = false, .bulletinExisted = false, .mailExisted = false},
    {.withNotices = false},
    {.logEndsWithMark = true, .withNotices = false},
};

TEST(RollbackTest, PartWayStatesOfAWriteOverOldBytes) {
  // `now` is what the file holds, `old` what it held, `newer` what is being written from the first
  // byte. For "aY" no leading byte agrees with "XY", so the whole must equal "ab", and it does
  // not. The pair with "XY" over "abcd" differs only in `cut`.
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
    // Compares the whole map: a file the run made must be gone, not merely empty.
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
    // Asks for more than no change: a file missing before the run must count as AsFound too, and
    // not as one that is gone.
    for (const FileRepair& repair : plan.files) EXPECT_EQ(repair.kind, RepairKind::AsFound);
  }
}

TEST(RollbackTest, PlanIsCarriedOutLastWriteFirst) {
  const JournalScene scene = journalScene();
  std::vector<std::string> order;
  // The loop holds a member of the returned plan, which keeps the whole temporary alive until the
  // loop ends.
  for (const FileRepair& repair : planFor(scene, scene.after).files)
    order.push_back(repair.dosPath);
  // The exact reverse of kBoardParts, the order in which the run writes.
  EXPECT_EQ(order, (std::vector<std::string>{kHeaders, kTexts, kBulletin, kLog, kUsers}));
}

// Each file at every point its writes pass through, the others as after the
// run: every one goes back to the bytes the run found.
TEST(RollbackTest, EveryPointOfARunStoppedPartWayGoesBack) {
  for (const SceneOptions& board : kBoards) {
    const JournalScene scene = journalScene(board);
    // Takes the files by value, so each point starts again from the same state and changes one
    // file of it.
    const auto expectBack = [&](Files files, const std::string& path, std::string bytes,
                                const std::string& point) {
      files[path] = std::move(bytes);
      const RollbackPlan plan = planFor(scene, files);
      EXPECT_EQ(applied(plan, files), scene.before) << path << " " << point;
      EXPECT_EQ(leftAloneOf(plan), "") << path << " " << point;
    };
    // The conditional yields a temporary string either way, and the reference keeps it alive for
    // the rest of the loop body. A log that was not there counts as empty.
    const std::string& logBefore = scene.before.count(testing::kSceneLog)
                                       ? scene.before.at(testing::kSceneLog)
                                       : std::string();
    const JournalLog& log = scene.journal.log;
    // Both ends are included: at 0 nothing of the block is written, at block.size() all of it. For
    // a log the run made, 0 is a file just created and still empty, which has to be removed.
    for (std::size_t k = 0; k <= log.block.size(); ++k) {
      std::string bytes = logBefore;
      const auto start = static_cast<std::size_t>(log.blockStart);
      // The block can reach past the old end, so the string is grown before the bytes are put in;
      // up to that end the old tail stays behind them.
      if (bytes.size() < start + k) bytes.resize(start + k);
      bytes.replace(start, k, log.block, 0, k);
      expectBack(scene.after, testing::kSceneLog, bytes, "block written to " + std::to_string(k));
    }
    // Leaves out the message base as well, which the code further down takes to be there whenever
    // the bulletin is.
    if (!scene.journal.bulletin) continue;
    const JournalBulletin& bulletin = *scene.journal.bulletin;
    // These are the points before the run's closing cut, with the rest of a longer old bulletin
    // still behind the new bytes.
    for (std::size_t k = 0; k <= bulletin.newContent.size(); ++k) {
      std::string bytes = bulletin.oldContent;
      if (bytes.size() < k) bytes.resize(k);
      bytes.replace(0, k, bulletin.newContent, 0, k);
      expectBack(scene.after, testing::kSceneBulletin, bytes, "written to " + std::to_string(k));
    }
    // The message base: email.dat at every length up to the run's, email.hdr
    // as found (the run writes the texts first).
    Files texts = scene.after;
    // A headers file that was there returns to its old bytes; one that was not must be missing
    // from the map, since an empty file would be a different state.
    if (scene.before.count(testing::kSceneHeaders)) {
      texts[testing::kSceneHeaders] = scene.before.at(testing::kSceneHeaders);
    } else {
      texts.erase(testing::kSceneHeaders);
    }
    const std::string& textsAfter = scene.after.at(testing::kSceneTexts);
    // Starts at the old length, because an append never leaves the file shorter than it was.
    for (auto k = static_cast<std::size_t>(scene.journal.messageBase->texts.oldLength);
         k <= textsAfter.size(); ++k) {
      expectBack(texts, testing::kSceneTexts, textsAfter.substr(0, k),
                 "cut at " + std::to_string(k));
    }
  }
}

TEST(RollbackTest, UserChangedSinceIsLeftWholeAndTheRestGoesBack) {
  const JournalScene scene = journalScene();
  // Records count from 0, so this is where record 5 begins.
  const std::size_t record5 = 5 * kRecord;
  // Each case changes one byte of record 5 to something that is neither the old nor the new value.
  // The name case writes behind the length byte, at the first letter, which turns "Dee" into
  // "Bee"; the line must then give both names, the journal's and the one found.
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
    EXPECT_EQ(leftAloneOf(plan), std::string(kUsers) + ": " + c.leftAlone + "\n");
    const Files back = applied(plan, files);
    // Record 5 stays as found, changed byte and all; every other byte is as before.
    std::string expected = scene.before.at(testing::kSceneUsers);
    // The record is taken from the changed file whole, so it keeps the run's level and title as
    // well: one changed field holds back the other.
    expected.replace(record5, kRecord, users, record5, kRecord);
    EXPECT_EQ(back.at(testing::kSceneUsers), expected) << c.what;
    // The other files are compared apart from USERS.DAT, to show that a refused user does not hold
    // them back.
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
  // Keeps records 0 to 4 whole and ends the file exactly where record 5 would start.
  files[testing::kSceneUsers].resize(5 * kRecord);
  RollbackPlan plan = planFor(scene, files);
  EXPECT_EQ(leftAloneOf(plan),
            std::string(kUsers) + ": record 5 (Dee Modem): the record is no longer in the file\n");
  // The users in front of the cut still go back, and the file is not grown to make room for the
  // lost record.
  EXPECT_EQ(applied(plan, files).at(testing::kSceneUsers),
            scene.before.at(testing::kSceneUsers).substr(0, 5 * kRecord));
  // With the file missing there is one line for all of it, not one for each user.
  files.erase(testing::kSceneUsers);
  plan = planFor(scene, files);
  EXPECT_EQ(leftAloneOf(plan), std::string(kUsers) + ": the file is gone\n");
}

// What someone else wrote since stays, and is named.
TEST(RollbackTest, NoticesChangedSinceAreLeftAlone) {
  const JournalScene scene = journalScene();
  // One more record of email.dat, whose records are 355 bytes long.
  const std::string laterMail = std::string(355, 'm');
  // The cases reach different tests in the planners. The added log lines and the added mail are
  // caught by length. The 613 bytes of '#' fit within the window, which is at least the old
  // bulletin's 2013, so only the bytes give them away. The two foreign records are as long as the
  // run's own, so only the checksums do. Whenever email.dat is at fault, email.hdr is refused with
  // it and says so.
  const struct {
    const char* what;
    std::string path;
    std::string bytes;  // the file's bytes now; empty: removed
    std::string leftAlone;
  } cases[] = {
      {"log appended to", testing::kSceneLog, scene.after.at(testing::kSceneLog) + "later\r\n",
       std::string(kLog) + ": the log was written to after the run\n"},
      {"log cut", testing::kSceneLog, scene.before.at(testing::kSceneLog).substr(0, 10),
       std::string(kLog) + ": the log was written to after the run\n"},
      {"bulletin rewritten", testing::kSceneBulletin, std::string(613, '#'),
       std::string(kBulletin) + ": the bulletin was changed after the run\n"},
      {"mail appended", testing::kSceneTexts, scene.after.at(testing::kSceneTexts) + laterMail,
       std::string(kHeaders) + ": left as it is with email.dat, which belongs with it\n" + kTexts +
           ": mail was added after the run\n"},
      {"other records", testing::kSceneTexts,
       scene.before.at(testing::kSceneTexts) + std::string(std::size_t{2} * 355, 'm'),
       std::string(kHeaders) + ": left as it is with email.dat, which belongs with it\n" + kTexts +
           ": it holds records the run did not write\n"},
      {"texts shortened", testing::kSceneTexts, "x",
       std::string(kHeaders) + ": left as it is with email.dat, which belongs with it\n" + kTexts +
           ": the file is shorter than the run found it\n"},
  };
  for (const auto& c : cases) {
    Files files = scene.after;
    files[c.path] = c.bytes;
    const RollbackPlan plan = planFor(scene, files);
    EXPECT_EQ(leftAloneOf(plan), c.leftAlone) << c.what;
    // The changed file must come out untouched, byte for byte, while USERS.DAT, planned on its
    // own, still goes back.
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
  // 710 bytes of texts and 652 of headers, the lengths the run would have left, so a check by
  // length alone would remove the board's mail.
  files[testing::kSceneTexts] = std::string(std::size_t{2} * 355, 't');
  files[testing::kSceneHeaders] = std::string(std::size_t{2} * 326, 'h');
  const RollbackPlan plan = planFor(scene, files);
  EXPECT_TRUE(plan.leavesSomethingAlone());
  // Everything else is as before the run already, so carrying out the plan must change nothing at
  // all.
  EXPECT_EQ(applied(plan, files), files);
}

TEST(RollbackTest, FileTheRunMadeIsRemovedOnlyWhenItHoldsTheRunsBytes) {
  const JournalScene scene = journalScene({.logExisted = false, .bulletinExisted = false});
  Files files = scene.after;
  // Here the file has grown, and the run's bytes are still whole at its start.
  files[testing::kSceneBulletin] += "more";
  // Here the length is the run's and only the first byte differs, so the comparison of bytes has
  // to find it.
  files[testing::kSceneLog] = "Q" + files[testing::kSceneLog].substr(1);
  const RollbackPlan plan = planFor(scene, files);
  const Files back = applied(plan, files);
  EXPECT_EQ(back.at(testing::kSceneBulletin), files.at(testing::kSceneBulletin));
  EXPECT_EQ(back.at(testing::kSceneLog), files.at(testing::kSceneLog));
  // One line each, the bulletin first, as in the plan's order.
  EXPECT_EQ(leftAloneOf(plan), std::string(kBulletin) +
                                   ": the bulletin was changed after the run\n" + kLog +
                                   ": the log was written to after the run\n");
}

TEST(RollbackTest, SaysWhatItPutsBack) {
  const JournalScene scene = journalScene();
  std::string said;
  // A file that is AsFound adds an empty line, so the expected text also shows that each file had
  // something to put back.
  for (const FileRepair& repair : planFor(scene, scene.after).files) said += repair.putBack + "\n";
  // The counts come from the records: the headers lose 2 of 326 bytes and the texts 2 of 355.
  // USERS.DAT counts users, not writes.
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
  // Four files were made by the run and are removed. USERS.DAT was there before, so it is put back
  // as usual.
  EXPECT_EQ(said,
            "removed (the run made it)\nremoved (the run made it)\n"
            "removed (the run made it)\nremoved (the run made it)\n"
            "levels and titles in 3 records\n");
}

TEST(RollbackTest, DosPathsAreMadeFromTheJournalsDirectoryLines) {
  Journal journal = journalScene().journal;
  // One absolute and one relative directory, to show that both are used as the journal has them.
  // Only users.dat is under the data directory.
  journal.board.dataDir = "C:\\BBS\\DATA";
  journal.board.systemDir = "..\\SYS";
  const struct {
    BoardPart part;
    const char* path;
  } cases[] = {
      {BoardPart::UserFile, "C:\\BBS\\DATA\\users.dat"},
      {BoardPart::Log, "..\\SYS\\LOGS\\RANKLOG.TXT"},
      {BoardPart::Bulletin, "..\\SYS\\misc\\promoted.ans"},
      {BoardPart::Texts, "..\\SYS\\msgs\\email.dat"},
      {BoardPart::Headers, "..\\SYS\\msgs\\email.hdr"},
  };
  for (const auto& c : cases) EXPECT_EQ(dosPathOf(journal, c.part), c.path) << c.path;
  // Without their parts in the journal, the three optional files have no path, though the
  // directory lines are still there.
  journal.bulletin.reset();
  journal.messageBase.reset();
  EXPECT_EQ(dosPathOf(journal, BoardPart::Bulletin), std::nullopt);
  EXPECT_EQ(dosPathOf(journal, BoardPart::Texts), std::nullopt);
  EXPECT_EQ(dosPathOf(journal, BoardPart::Headers), std::nullopt);
}

struct NameCase {
  const char* what;
  // The part the facts are about; for the message base, the refusal covers its partner too.
  BoardPart part;
  const char* path;  // host path
  Facts facts;
  std::string leftAlone;          // "": the file goes back
  // Both files of the message base are named here when either one is refused.
  std::vector<const char*> kept;  // host paths left as the run left them
};

// Runs each case over the scene as the run left it: the files named are kept
// as they are, nothing of the one refused is read, and all else goes back.
void expectNames(const JournalScene& scene, const std::vector<NameCase>& cases) {
  for (const NameCase& c : cases) {
    const FactsByPath facts{{c.path, c.facts}};
    const BoardNow now = nowOf(scene.journal, scene.after, facts);
    // The reader's question and the plan's answer must agree: a file is read exactly when the plan
    // does not refuse it.
    EXPECT_EQ(takesFile(scene.journal, c.part, now[c.part]), c.leftAlone.empty()) << c.what;
    const RollbackPlan plan = planFor(scene, scene.after, facts);
    EXPECT_EQ(leftAloneOf(plan), c.leftAlone) << c.what;
    Files expected = scene.before;
    // Starts from the old bytes and puts back the run's bytes for the files kept, so a refusal
    // that spread to another file would show.
    for (const char* kept : c.kept) expected[kept] = scene.after.at(kept);
    EXPECT_EQ(applied(plan, scene.after), expected) << c.what;
  }
}

// A file that was there is taken only when its name reaches a regular file
// with the inode number the journal recorded; the device number may differ.
TEST(RollbackTest, FileFoundBeforeTheRunMustBeTheSameFile) {
  // The device number is the recorded one and only the inode differs, so the inode alone has to
  // give the other file away.
  const FileIdentity other{journalScene().journal.userFile.identity.device, 99};
  // The two lines expected when email.dat is the one refused: the headers say they are kept for
  // its sake, and the texts give the real reason.
  const std::string pairedWithTexts = std::string(kHeaders) +
                                      ": left as it is with email.dat, which belongs with it\n" +
                                      kTexts + ": another file has its name now\n";
  // The cases called a device, a directory or not regular set only `regular` to false and leave
  // `device` false, so they are refused as not regular and do not count as a stream of the run.
  // The last two must go back: after a remount the device number is new but the inode is the same,
  // and a link does not matter for a file that was there before, as the run went through it too.
  const std::vector<NameCase> cases = {
      {"users renamed over",
       BoardPart::UserFile,
       testing::kSceneUsers,
       {.identity = other},
       std::string(kUsers) + ": another file has its name now\n",
       {testing::kSceneUsers}},
      {"users a device",
       BoardPart::UserFile,
       testing::kSceneUsers,
       {.regular = false},
       std::string(kUsers) + ": it is not a regular file now\n",
       {testing::kSceneUsers}},
      {"log renamed over",
       BoardPart::Log,
       testing::kSceneLog,
       {.identity = other},
       std::string(kLog) + ": another file has its name now\n",
       {testing::kSceneLog}},
      {"bulletin a directory",
       BoardPart::Bulletin,
       testing::kSceneBulletin,
       {.regular = false},
       std::string(kBulletin) + ": it is not a regular file now\n",
       {testing::kSceneBulletin}},
      {"texts renamed over",
       BoardPart::Texts,
       testing::kSceneTexts,
       {.identity = other},
       pairedWithTexts,
       {testing::kSceneTexts, testing::kSceneHeaders}},
      {"headers not regular",
       BoardPart::Headers,
       testing::kSceneHeaders,
       {.regular = false},
       std::string(kHeaders) + ": it is not a regular file now\n" + kTexts +
           ": left as it is with email.hdr, which belongs with it\n",
       {testing::kSceneTexts, testing::kSceneHeaders}},
      {"log after a remount",
       BoardPart::Log,
       testing::kSceneLog,
       {.identity = FileIdentity{0x2f, journalScene().journal.log.identity.inode}},
       "",
       {}},
      {"users through a link", BoardPart::UserFile, testing::kSceneUsers, {.link = true}, "", {}},
  };
  expectNames(journalScene(), cases);
}

// A file the run made is removed only when its name is no link and reaches
// a regular file.
TEST(RollbackTest, FileTheRunMadeMustBeARegularFileUnderItsName) {
  // None of these cases sets an identity, since a file the run made is not held to one. The link
  // to nothing is also not regular, and must still be reported as a link, which fixes the order of
  // the two tests in notTheRunsFile.
  const std::vector<NameCase> cases = {
      {"log a link",
       BoardPart::Log,
       testing::kSceneLog,
       {.link = true},
       std::string(kLog) + ": it is a symbolic link now\n",
       {testing::kSceneLog}},
      {"log a link to nothing",
       BoardPart::Log,
       testing::kSceneLog,
       {.link = true, .regular = false},
       std::string(kLog) + ": it is a symbolic link now\n",
       {testing::kSceneLog}},
      {"bulletin a FIFO",
       BoardPart::Bulletin,
       testing::kSceneBulletin,
       {.regular = false},
       std::string(kBulletin) + ": it is not a regular file now\n",
       {testing::kSceneBulletin}},
      {"texts a link",
       BoardPart::Texts,
       testing::kSceneTexts,
       {.link = true},
       std::string(kHeaders) + ": left as it is with email.dat, which belongs with it\n" + kTexts +
           ": it is a symbolic link now\n",
       {testing::kSceneTexts, testing::kSceneHeaders}},
  };
  // The log, the bulletin and the mail are all made by the run here, so a file that is not refused
  // is removed, not put back.
  expectNames(journalScene({.logExisted = false, .bulletinExisted = false, .mailExisted = false}),
              cases);
}

// email.dat's bytes from its old end, against the run's 710 (pieces of 512
// and 198 bytes): each piece the file holds whole must be the run's.
TEST(RollbackTest, MessageBaseIsCheckedPieceByPiece) {
  const JournalScene scene = journalScene();
  const std::string& textsBefore = scene.before.at(testing::kSceneTexts);
  // Just the bytes the run added, 710 of them; the table's offsets count from their start.
  const std::string runs = scene.after.at(testing::kSceneTexts).substr(textsBefore.size());
  // 9999 lies past every length, so nothing is changed. With 600 bytes there, the piece from 0 to
  // 512 is whole and a change at 100 is found. The second would end at 710, so a change at 550 is
  // not looked at and the file goes back. At 511 bytes even the first piece is cut short. With 0
  // the file is at its old length already.
  const struct {
    std::size_t length;   // of the run's bytes there
    std::size_t changed;  // the byte changed among them, if below `length`
    bool goesBack;
  } cases[] = {
      {600, 100, false},  // in the first piece, whole
      {600, 550, true},   // in the second, cut short
      {710, 700, false},  // in the second, whole
      {512, 9999, true},  // the first piece alone
      {511, 0, true},     // none whole
      {0, 9999, true},
  };
  for (const auto& c : cases) {
    Files files = scene.after;
    // The headers are as the run found them, the state of a run stopped while it wrote the texts,
    // so a refusal can come only from email.dat.
    files[testing::kSceneHeaders] = scene.before.at(testing::kSceneHeaders);
    std::string bytes = runs.substr(0, c.length);
    if (c.changed < bytes.size()) bytes[c.changed] = '~';
    files[testing::kSceneTexts] = textsBefore + bytes;
    const RollbackPlan plan = planFor(scene, files);
    const std::string why = c.goesBack ? ""
                                       : std::string(kHeaders) +
                                             ": left as it is with email.dat, which belongs with "
                                             "it\n" +
                                             kTexts + ": it holds records the run did not write\n";
    EXPECT_EQ(leftAloneOf(plan), why) << c.length << " " << c.changed;
    // Going back means a cut to the old length, whatever the unchecked bytes were; a refused file
    // keeps its changed byte.
    EXPECT_EQ(applied(plan, files).at(testing::kSceneTexts),
              c.goesBack ? textsBefore : files.at(testing::kSceneTexts))
        << c.length << " " << c.changed;
  }
}

TEST(RollbackTest, PlanStaysInsideTheFilesTheJournalCovers) {
  const JournalScene scene = journalScene();
  const JournalLog& log = scene.journal.log;
  // The old log's end or the block's, whichever is further; the cases below step just up to it and
  // just over it.
  const std::int64_t logEnd =
      std::max(log.oldLength, log.blockStart + static_cast<std::int64_t>(log.block.size()));
  // Made without planFor, because the cases alter this plan so that it breaks the limits. The
  // assertion makes sure that a refusal comes from the alteration.
  const RollbackPlan good = planRollback(scene.journal, nowOf(scene.journal, scene.after));
  ASSERT_TRUE(planStaysInside(scene.journal, good));
  // The return type is spelled out so that the cases alter the plan itself and not a copy. The
  // last return only completes the function, as a plan has a repair of the log for every journal.
  const auto logRepair = [](RollbackPlan& plan) -> FileRepair& {
    for (FileRepair& repair : plan.files) {
      if (repair.part == BoardPart::Log) return repair;
    }
    return plan.files.front();
  };
  const struct {
    const char* what;
    std::function<void(RollbackPlan&)> change;
    bool inside;
  } cases[] = {
      {"a write to the end",
       [&](RollbackPlan& p) {
         // Two bytes at logEnd - 2 end exactly at logEnd, the last place allowed.
         logRepair(p).writes.push_back({logEnd - 2, "ab"});
       },
       true},
      {"a write past the end",
       [&](RollbackPlan& p) {
         // The same two bytes one further on end at logEnd + 1.
         logRepair(p).writes.push_back({logEnd - 1, "ab"});
       },
       false},
      {"a write before the start",
       [&](RollbackPlan& p) {
         // An offset below 0 is refused whatever its size.
         logRepair(p).writes.push_back({-1, "a"});
       },
       false},
      {"a cut to the end", [&](RollbackPlan& p) { logRepair(p).cutTo = logEnd; }, true},
      {"a cut past the end", [&](RollbackPlan& p) { logRepair(p).cutTo = logEnd + 1; }, false},
      {"a cut below 0", [&](RollbackPlan& p) { logRepair(p).cutTo = -1; }, false},
      {"a file that was there removed",
       [&](RollbackPlan& p) {
         // This log was there before the run, so removing it is refused even with the right path
         // and no writes.
         logRepair(p) = FileRepair{BoardPart::Log, kLog, RepairKind::Remove, {}, {}, "", {}};
       },
       false},
      {"another file's name", [&](RollbackPlan& p) { logRepair(p).dosPath = kUsers; }, false},
      {"a part twice", [&](RollbackPlan& p) { p.files.push_back(logRepair(p)); }, false},
      {"a write of a file left alone",
       [&](RollbackPlan& p) {
         // The cut from the good plan stays in the repair, and only a PutBack may carry a cut or
         // writes.
         logRepair(p).kind = RepairKind::LeftAlone;
         logRepair(p).leftAlone = {"why"};
       },
       false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so the alterations do not add up.
    RollbackPlan plan = good;
    c.change(plan);
    EXPECT_EQ(planStaysInside(scene.journal, plan), c.inside) << c.what;
  }
}

// A device the run found at a name (email.dat on the null device, say) took
// the run's writes as a stream: nothing of it is put back or left alone, and
// the other file of the pair goes back as ever.
TEST(RollbackTest, DeviceTheRunFoundHasNothingToPutBack) {
  const JournalScene scene = journalScene();
  Files after = scene.after;
  // A device has no content to report, so its length is 0, less than the old length. Without the
  // stream test, appendProblem would call the file too short.
  after[testing::kSceneTexts] = "";
  // No identity is given, so nowOf uses the recorded one: this is the very device the run found.
  const RollbackPlan plan =
      planFor(scene, after, {{testing::kSceneTexts, {.regular = false, .device = true}}});
  EXPECT_EQ(leftAloneOf(plan), "");
  for (const FileRepair& repair : plan.files) {
    if (repair.part == BoardPart::Texts) {
      EXPECT_EQ(repair.kind, RepairKind::AsFound);
    }
    // The pair is judged together, but the device counts as no problem, so the headers lose the
    // run's records as usual.
    if (repair.part == BoardPart::Headers) {
      EXPECT_EQ(repair.kind, RepairKind::PutBack);
    }
  }
  // Another device at the name is another file.
  const RollbackPlan other = planFor(
      scene, after,
      {{testing::kSceneTexts, {.regular = false, .device = true, .identity = FileIdentity{1, 5}}}});
  // With another identity it is no longer the run's stream, and is refused as not regular, which
  // holds back the headers too.
  EXPECT_NE(leftAloneOf(other), "");
}

}  // namespace
}  // namespace tierling

#ifndef TIERLING_TESTING_JOURNAL_SCENE_H_
#define TIERLING_TESTING_JOURNAL_SCENE_H_

#include <string>

#include "journal/journal.h"
#include "testing/memory_file_system.h"

namespace tierling::testing {

// The scene's board: TIERLING.CFG's two lines.
inline constexpr char kSceneDataDir[] = "bbs\\data";
inline constexpr char kSceneSystemDir[] = "bbs";

// The keys of the scene's files, as the in-memory file system has them (and
// names them in its changes and as host paths); each is a DOS path too.
inline constexpr char kSceneUsers[] = "bbs/data/users.dat";
inline constexpr char kSceneLog[] = "bbs/logs/ranklog.txt";
inline constexpr char kSceneBulletin[] = "bbs/misc/promoted.ans";
inline constexpr char kSceneTexts[] = "bbs/msgs/email.dat";
inline constexpr char kSceneHeaders[] = "bbs/msgs/email.hdr";

// What the board held before the scene's run.
struct SceneOptions {
  bool logExisted = true;
  bool logEndsWithMark = true;  // the old log's last bytes hold an end-of-file mark
  bool bulletinExisted = true;
  bool mailExisted = true;  // two earlier messages
  bool withNotices = true;  // false: no user flagged, no bulletin, no mail
};

// A made-up board and a run over it, for the journal's own tests: the files
// before the run, the journal the run writes, and the files after it (each
// written as the journal says). USERS.DAT has records 0 to 6; the run writes
// record 1's title and the level and title of records 3 and 5. The
// journal's identities are those that placeScene gives, on a fresh
// in-memory file system, for `before`.
struct JournalScene {
  MemoryFileSystem::Files before, after;  // by key; absent: no file
  Journal journal;
};

JournalScene journalScene(const SceneOptions& options = {});

// Puts `files` (the scene's before or after, or a board made from them) on
// `board`, in the order of their keys, and gives `journal` the identities
// that the files it names as there before the run got on `board`, and the
// board's current directory.
void placeScene(const MemoryFileSystem::Files& files, MemoryFileSystem& board, Journal& journal);

// The bytes of user record `record`'s name, title or level in USERS.DAT.
std::string sceneTitle(const std::string& users, int record);
char sceneLevel(const std::string& users, int record);

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_JOURNAL_SCENE_H_

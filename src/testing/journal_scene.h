#ifndef TIERLING_TESTING_JOURNAL_SCENE_H_
#define TIERLING_TESTING_JOURNAL_SCENE_H_

#include <map>
#include <string>

#include "journal/journal.h"

namespace tierling::testing {

// Host paths of the scene's files (as the in-memory file system names them).
inline constexpr char kSceneUsers[] = "bbs/data/users.dat";
inline constexpr char kSceneLog[] = "bbs/logs/ranklog.txt";
inline constexpr char kSceneBulletin[] = "bbs/misc/promoted.ans";
inline constexpr char kSceneTexts[] = "bbs/msgs/email.dat";
inline constexpr char kSceneHeaders[] = "bbs/msgs/email.hdr";

// The identities the journal records: of the current directory and of each
// file that was there before the run.
inline constexpr FileIdentity kSceneDirectory{0x801, 2};
inline constexpr FileIdentity kSceneUsersIdentity{0x801, 11};
inline constexpr FileIdentity kSceneLogIdentity{0x801, 12};
inline constexpr FileIdentity kSceneBulletinIdentity{0x801, 13};
inline constexpr FileIdentity kSceneTextsIdentity{0x801, 14};
inline constexpr FileIdentity kSceneHeadersIdentity{0x801, 15};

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
// written as the journal says). The journal's directory lines are bbs\data
// and bbs, so its DOS paths reach the host paths above. USERS.DAT has
// records 0 to 6; the run writes record 1's title and the level and title of
// records 3 and 5.
struct JournalScene {
  std::map<std::string, std::string> before, after;  // by host path; absent: no file
  Journal journal;
};

JournalScene journalScene(const SceneOptions& options = {});

// The bytes of user record `record`'s name, title or level in USERS.DAT.
std::string sceneTitle(const std::string& users, int record);
char sceneLevel(const std::string& users, int record);

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_JOURNAL_SCENE_H_

#ifndef TIERLING_TESTING_BOARD_BUILDER_H_
#define TIERLING_TESTING_BOARD_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tierling::testing {

// A board to run the built program on: what goes into its files. What a run
// must make of them is worked out by hand in each BoardUser.

struct BoardRank {
  std::string name;
  int level = 0;
  int minScore = 0;
};

// One user record of USERS.DAT, and what a run must do with it.
struct BoardUser {
  std::string name;
  int score = 0;
  int level = 0;
  std::string title;
  int rank = 0;       // the rank the score earns; 0 for none
  int newLevel = -1;  // the level written when the record is rewritten; -1: left alone
};

// The board's ranks and users; the users are records 2, 3, ... of USERS.DAT.
struct BoardPlan {
  std::vector<BoardRank> ranks;
  std::string recordOneTitle;
  std::vector<BoardUser> users;
};

// How the board's file and directory names are spelt on disk.
enum class NameCase {
  AsProgramNames,  // tierling.cfg, bbs/data/users.dat, bbs/sys/LOGS/RANKLOG.TXT, bbs/sys/misc, ...
  Upper,           // TIERLING.CFG, BBS/DATA/USERS.DAT, BBS/SYS/MISC/PROMOTED.ANS, ...
  Mixed,           // Tierling.Cfg, Bbs/Data/Users.Dat, Bbs/Sys/Logs/Ranklog.Txt, ...
};

struct BoardLayout {
  NameCase nameCase = NameCase::AsProgramNames;
  char separator = '/';     // between the names of the configured directories
  bool oldNotices = false;  // an earlier run's log, bulletin and two messages are there
};

enum class BoardFile {
  Configuration,
  Users,
  HeaderTemplate,
  TextTemplate,
  Log,
  Bulletin,
  Headers,
  Texts
};
enum class BoardDir { Data, System, Logs, Misc, Msgs };

// Writes a board under `root` (which must exist): TIERLING.CFG naming the
// data directory bbs\data and the system directory bbs\sys, USERS.DAT, the
// two templates, and LOGS, misc and msgs under bbs\sys. Every byte of the
// user file that a run does not own is varied filler, so a stray write shows.
class BoardFixture {
 public:
  explicit BoardFixture(std::string root, BoardLayout layout = {});

  // The whole board for `plan`; then age().
  void build(const BoardPlan& plan) const;
  // Sets every file's times to one long past, so that any later write shows.
  void age() const;

  // TIERLING.CFG: the lines, each ended with CR LF.
  void writeConfiguration(const std::vector<std::string>& lines) const;
  // The configuration for `plan`, as build() writes it.
  std::vector<std::string> configurationLines(const BoardPlan& plan) const;
  std::string configuredDataDir() const;  // as TIERLING.CFG names it
  std::string configuredSystemDir() const;

  // Host paths under the root. A file is found under its spelling in the
  // layout; one not there is the name the program gives a file it creates.
  std::string path(BoardFile file) const;
  std::string path(BoardDir dir) const;
  // The same, relative to the root: the keys of a TreeSnapshot.
  std::string relative(BoardFile file) const;
  std::string relative(BoardDir dir) const;

  void writeFile(BoardFile file, std::string_view bytes) const;
  std::string readFile(BoardFile file) const;

  const std::string& root() const { return root_; }
  const BoardLayout& layout() const { return layout_; }

 private:
  std::string spelt(std::string_view name) const;
  // The file's relative path in the layout's spelling, or the program's.
  std::string spelt(BoardFile file, bool asProgramNames) const;

  std::string root_;
  BoardLayout layout_;
};

// USERS.DAT for `plan`: record 0, record 1 (filler, with a filler title) and
// one record per user. The same seed gives the same bytes.
// Three users, all flagged, in a user file of five records (7835 bytes): a
// run writes every file it can, and every write to USERS.DAT lies below
// 6500 bytes.
BoardPlan threeFlaggedUsers();

std::string userFileBytes(const BoardPlan& plan, std::uint32_t seed = 1994);
// `count` bytes of varied filler; the same seed gives the same bytes.
std::string fillerBytes(std::size_t count, std::uint32_t seed);

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_BOARD_BUILDER_H_

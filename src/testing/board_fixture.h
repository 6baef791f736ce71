#ifndef TIERLING_TESTING_BOARD_FIXTURE_H_
#define TIERLING_TESTING_BOARD_FIXTURE_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tierling::testing {

// ---------------------------------------------------------------------------
// A board to run the built program on: what goes into its files and what a
// run must make of them, worked out by hand.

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
std::string userFileBytes(const BoardPlan& plan, std::uint32_t seed = 1994);
// `count` bytes of varied filler; the same seed gives the same bytes.
std::string fillerBytes(std::size_t count, std::uint32_t seed);

// ---------------------------------------------------------------------------
// What a run must write, built from the plan's hand-worked outcomes.

bool anyFlagged(const BoardPlan& plan);
// The plan with every user's outcome "left alone", as a second run finds it.
BoardPlan nothingFlagged(BoardPlan plan);

std::string expectedUserFile(std::string original, const BoardPlan& plan);
// The run's log block; the clock texts read "MM-DD-YYYY" and "HH:MM:SS".
std::string expectedLogBlock(const BoardPlan& plan);
std::string expectedBulletin(const BoardPlan& plan);
// The records appended to email.hdr / email.dat, built on the templates.
std::string expectedHeaders(const BoardPlan& plan, std::string_view headerTemplate);
std::string expectedTexts(const BoardPlan& plan, std::string_view textTemplate);

// Checks every log header from `from` on: its date and time have the shape
// MM-DD-YYYY and HH:MM:SS and lie within a minute of this machine's clock
// now (a test failure otherwise). Returns the log with them masked as in
// expectedLogBlock.
std::string maskClockTexts(std::string log, std::size_t from);

// ---------------------------------------------------------------------------
// Every file under a directory, and what changed between two readings.

struct TreeEntry {
  bool directory = false;
  bool symlink = false;
  std::string bytes;  // a file's contents; a symlink's target
  std::int64_t size = 0;
  std::timespec mtime{};
};

// Relative path -> entry, for every file, directory and symlink under `root`.
using TreeSnapshot = std::map<std::string, TreeEntry>;
TreeSnapshot snapshotTree(const std::string& root);

struct TreeDiff {
  std::vector<std::string> created;
  std::vector<std::string> removed;
  std::vector<std::string> changed;  // other bytes, size, mtime or kind
};
TreeDiff diffTrees(const TreeSnapshot& before, const TreeSnapshot& after);

// The tree a run must leave: every file's bytes, and the files that it may
// create or change.
struct ExpectedTree {
  std::map<std::string, std::string> files;  // files and symlinks (their targets)
  std::set<std::string> directories;
  std::set<std::string> writable;
  std::string logPath;                           // relative
  std::size_t logBlockFrom = std::string::npos;  // where this run's log block starts
};

// How far a run gets: the stage it fails in, or Finished. BeforeWriting: the
// check before the first write stops it (whichever stage's failure it
// stands in for), so the screen shows what the load left and no file changed.
enum class RunStop { Configuration, Load, BeforeWriting, Update, Log, Bulletin, Mail, Finished };

// The tree after a run of `plan` that stops in `stop`, given the tree
// `before` it: the files of the stages that completed hold what those stages
// write; a failing stage and every later one leave their files as they were.
ExpectedTree expectedTree(const TreeSnapshot& before, const BoardFixture& board,
                          const BoardPlan& plan, RunStop stop);
// Test failures for every difference, and for any file outside `writable`
// that was created or changed, or any entry removed.
void expectTree(const TreeSnapshot& before, const TreeSnapshot& after,
                const ExpectedTree& expected);

// What the program prints with its output not a terminal: the status lines
// of the stages up to `stop` and, after a failure, the report line.
std::string expectedOutput(RunStop stop, bool flagged, std::string_view reportLine = "");

// ---------------------------------------------------------------------------
// Running the built program.

struct BinaryOptions {
  std::vector<std::string> arguments;    // after the program's name
  std::vector<std::string> environment;  // NAME=value settings added to the test's own
  std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE
  std::optional<rlim_t> openFileLimit;  // RLIMIT_NOFILE
  bool asNobody = false;                // uid and gid 65534, no supplementary groups
  std::vector<int> closedStreams;       // standard descriptors (0, 1, 2) closed, not redirected
};

struct BinaryRun {
  int exitStatus = -1;  // -1 when it did not exit
  int signal = 0;       // the signal that ended it, if one did
  std::string output;   // standard output
  std::string errors;   // standard error
};

// A run of `program` with the options' arguments in `dir`, standard input
// from /dev/null and standard output and error captured. Several may run at
// once.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::string& dir,
                 const BinaryOptions& options = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // Waits for the program to end; call once.
  BinaryRun finish();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
};

BinaryRun runProgram(const std::string& program, const std::string& dir,
                     const BinaryOptions& options = {});

// Test failures unless `errors` is what standard error must hold after a run
// that ends as `expected` says (see RunExpectation::errorLine).
struct RunExpectation;
void expectErrorLine(const std::string& errors, const BoardFixture& board,
                     const RunExpectation& expected);

// What a run must end with.
struct RunExpectation {
  RunStop stop = RunStop::Finished;
  int exitStatus = 0;
  std::string reportLine{};                     // the report of a failure
  std::function<void(ExpectedTree&)> adjust{};  // changes to expectedTree()'s files, if any
  // After a failure, standard error holds one line, "tierling: " and what the
  // failure is about, its message and reason; `errorLine` is all of it when
  // given ("<board>" stands for the board's directory as the host resolves it).
  std::string errorLine{};
};

// A check of one run of `program` on a board, in two halves so that runs on
// several boards can go at once. The constructor ages the board, reads its
// tree and starts the program; finish() waits for it and checks the exit
// status, the output (none with standard output closed), that nothing went
// to standard error but after a failure its one line, and every entry of the
// board's tree against a run of `plan` that ends as `expected` says.
class RunCheck {
 public:
  RunCheck(const std::string& program, const BoardFixture& board, BoardPlan plan,
           RunExpectation expected, const BinaryOptions& options = {});
  BinaryRun finish();

 private:
  const BoardFixture& board_;
  const BoardPlan plan_;
  const RunExpectation expected_;
  const bool outputClosed_;
  const TreeSnapshot before_;
  StartedProgram program_;
};

inline BinaryRun checkRun(const std::string& program, const BoardFixture& board,
                          const BoardPlan& plan, const RunExpectation& expected,
                          const BinaryOptions& options = {}) {
  return RunCheck(program, board, plan, expected, options).finish();
}

#ifdef TIERLING_BINARY
// The same with the built tierling.
inline BinaryRun runBinary(const std::string& dir, const BinaryOptions& options = {}) {
  return runProgram(TIERLING_BINARY, dir, options);
}
inline BinaryRun checkBinaryRun(const BoardFixture& board, const BoardPlan& plan,
                                const RunExpectation& expected, const BinaryOptions& options = {}) {
  return checkRun(TIERLING_BINARY, board, plan, expected, options);
}
#endif

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_BOARD_FIXTURE_H_

#ifndef TIERLING_TESTING_SWEEP_FIXTURE_H_
#define TIERLING_TESTING_SWEEP_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tierling::testing {

// A board as it lies on disk: its directories and files by '/'-separated
// path relative to the board's directory.
struct BoardTree {
  std::set<std::string> directories;
  std::map<std::string, std::string> files;

  // The bytes of the file at `path`, matched ignoring case; null when absent.
  const std::string* find(std::string_view path) const;
};

BoardTree readTree(const std::string& root);
// REQUIRES: `root` exists.
void writeTree(const std::string& root, const BoardTree& tree);

// The files of the sample board's layout (TIERLING.CFG names BBS\DATA and
// BBS) that a run writes, matched ignoring case.
inline constexpr std::string_view kUserFile = "BBS/DATA/USERS.DAT";
inline constexpr std::string_view kLogFile = "BBS/LOGS/RANKLOG.TXT";
inline constexpr std::string_view kBulletinFile = "BBS/MISC/PROMOTED.ANS";
inline constexpr std::string_view kHeadersFile = "BBS/MSGS/EMAIL.HDR";
inline constexpr std::string_view kTextsFile = "BBS/MSGS/EMAIL.DAT";
// The run's undo journal, beside TIERLING.CFG, and the name a torn one is
// set aside under.
inline constexpr std::string_view kJournalFile = "TIERLING.UND";
inline constexpr std::string_view kTornJournalFile = "TIERLING.UNX";

// The board without the journal and a torn one set aside: the board's own files.
BoardTree withoutJournals(BoardTree tree);

// What a run stopped part way may leave beyond a prefix of a clean run's work.
struct Leeway {
  bool tornUserField = false;  // a short write cut one field of USERS.DAT
  // email.dat holds all the run's text records and email.hdr none of its
  // headers: the one point between the message base's two writes.
  bool textsBeforeHeaders = false;
  // promoted.ans is the new bulletin followed by the old one's tail: the
  // point between its write and its cut.
  bool bulletinTail = false;
  bool tornBulletin = false;      // a short write put only the new bulletin's start over the old
  bool runTimeMayDiffer = false;  // the log's date and time come from another run
};

// The checks below compare a board after a run that stopped part way (`now`)
// with the same board before it and after a clean run.

// USERS.DAT keeps its length and changes only in its fields (record 1's title;
// each user's level byte and title); each field is as before or as after the
// clean run, and the fields done are the first ones in the order the run
// writes them. A torn field, if allowed, is the clean bytes cut short.
::testing::AssertionResult userFileSound(const std::string& before, const std::string& now,
                                         const std::string& clean, bool mayTearOneField);

// RANKLOG.TXT only appended: the old bytes up to the block start (the first
// byte 26 among the last 128, else the end) stay, followed by a prefix of the
// clean run's block; behind that, the old bytes.
::testing::AssertionResult logSound(const std::string& before, const std::string& now,
                                    const std::string& clean, bool runTimeMayDiffer);

// email.hdr and email.dat keep their old bytes and hold whole records, each a
// prefix of the clean run's file, as many headers as texts (or, if allowed,
// all the run's texts and none of its headers).
::testing::AssertionResult messageBaseSound(const BoardTree& before, const BoardTree& now,
                                            const BoardTree& clean, bool textsBeforeHeaders);

// promoted.ans as before or as after the clean run; empty where there was
// none before; or, if allowed, the clean one followed by the old one's tail,
// or the start of the clean one with the old bytes behind it.
::testing::AssertionResult bulletinSound(const BoardTree& before, const BoardTree& now,
                                         const BoardTree& clean, bool oldTail, bool torn);

// Which of its sound states promoted.ans is in.
enum class BulletinState { Old, New, Missing, Empty, NewWithOldTail, Other };
BulletinState bulletinState(const BoardTree& before, const BoardTree& now, const BoardTree& clean);

// No directory made or removed, no file removed, no file made that the clean
// run does not make, and every file the run only reads unchanged.
::testing::AssertionResult treeSound(const BoardTree& before, const BoardTree& now,
                                     const BoardTree& clean);

// All of the above.
::testing::AssertionResult boardSound(const BoardTree& before, const BoardTree& now,
                                      const BoardTree& clean, Leeway leeway);

// The board equals the clean one, but for the digits of the log's date and
// time if allowed (`before` tells where the log's block starts); the undo
// journal, which holds the run's time too, then need only be there. Else the
// journal is compared but for the identities of the board's directory and
// files, which differ from one copy of the board to the next.
::testing::AssertionResult boardMatches(const BoardTree& before, const BoardTree& now,
                                        const BoardTree& clean, bool runTimeMayDiffer);

// A board to sweep, made from the sample board.
struct SweepBoard {
  const char* name;
  BoardTree tree;
};

// The sample board with two earlier messages in its message base and an old
// bulletin longer than the one the run writes, and the sample board on its
// first night: no log, no bulletin and no message base yet, so the run makes
// them.
std::vector<SweepBoard> sweepBoards(const BoardTree& sample);

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_SWEEP_FIXTURE_H_

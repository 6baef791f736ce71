#ifndef TIERLING_JOURNAL_ROLLBACK_H_
#define TIERLING_JOURNAL_ROLLBACK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace tierling {

// Deciding how to put the board back from a journal, over what the board's
// files hold now. Pure: the journal's files are read before (readBoardNow)
// and the plan is carried out after (applyRollback), in journal_files.h.
//
// A file is put back only where it holds what the run found, what the run
// wrote, or a state a run stopped part way leaves; anything else is someone
// else's change since, and is left alone and named.

// The part of a file the plan looks at: its bytes from `from`, at most `size`
// of them. A file longer than from + size holds more than the run can leave.
struct FileWindow {
  std::int64_t from = 0;
  std::int64_t size = 0;
};

// A file as it is now: whether it is there, its length, and its bytes from
// the window's start (to its end, or the window's size).
struct FileNow {
  bool exists = false;
  std::int64_t length = 0;
  std::string bytes;
};

// The journal's files, in the order the run writes them.
enum class BoardPart { UserFile, Log, Bulletin, Texts, Headers };
inline constexpr BoardPart kBoardParts[] = {
    BoardPart::UserFile, BoardPart::Log, BoardPart::Bulletin, BoardPart::Texts, BoardPart::Headers};

// The host path of a part, or none when the run does not write it.
std::optional<std::string> hostPathOf(const Journal& journal, BoardPart part);
// REQUIRES: hostPathOf(journal, part).
FileWindow windowOf(const Journal& journal, BoardPart part);

struct BoardNow {
  FileNow userFile, log, bulletin, texts, headers;

  FileNow& operator[](BoardPart part);
  const FileNow& operator[](BoardPart part) const;
};

enum class RepairKind {
  AsFound,    // the file already holds what the run found
  PutBack,    // writes and a cut-back put it back
  Remove,     // the run made it and it holds only what the run wrote
  LeftAlone,  // all of it is left as it is (see leftAlone)
};

struct ByteWrite {
  std::int64_t offset = 0;
  std::string bytes;
};

struct FileRepair {
  BoardPart part = BoardPart::UserFile;
  std::string hostPath;
  RepairKind kind = RepairKind::AsFound;
  std::vector<ByteWrite> writes;      // PutBack: made in this order,
  std::optional<std::int64_t> cutTo;  // then the file cut back to this length
  std::string putBack;                // in brief, what is put back
  // What is left alone and why, one line each. USERS.DAT may be put back in
  // part: its users that someone else changed are named here.
  std::vector<std::string> leftAlone;
};

struct RollbackPlan {
  // In the order to carry out: the run's writes taken back last one first
  // (email.hdr, email.dat, promoted.ans, RANKLOG.TXT, USERS.DAT).
  std::vector<FileRepair> files;

  bool leavesSomethingAlone() const;
  bool changesSomething() const;
};

RollbackPlan planRollback(const Journal& journal, const BoardNow& now);

// Whether `now` is a state that writing `newer` over `old` from its first
// byte passes through: `old`; the first k bytes of `newer` over `old`; all of
// `newer` over `old` (with the rest of a longer `old` behind it); and, when
// the write ends with the file cut to the new length, `newer` alone.
bool isPartWay(std::string_view now, std::string_view old, std::string_view newer, bool cut);

}  // namespace tierling

#endif  // TIERLING_JOURNAL_ROLLBACK_H_

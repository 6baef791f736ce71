#ifndef TIERLING_JOURNAL_ROLLBACK_H_
#define TIERLING_JOURNAL_ROLLBACK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "journal/journal.h"
#include "platform/file_system.h"

namespace tierling {

// Deciding how to put the board back from a journal, over what the board's
// files hold now. Pure: the journal's files are read before (readBoardNow)
// and the plan is carried out after (applyRollback), in journal_files.h.
//
// A file is put back only where it holds what the run found, what the run
// wrote, or a state a run stopped part way leaves; anything else is someone
// else's change since, and is left alone and named. A file that was there
// before the run is taken only where its name still reaches a regular file
// with the identity the journal recorded (sameBoardFile); one the run made,
// only where its name is no symbolic link and reaches a regular file.

// The part of a file the plan looks at: its bytes from `from`, at most `size`
// of them. A file longer than from + size holds more than the run can leave.
struct FileWindow {
  std::int64_t from = 0;
  std::int64_t size = 0;
};

// A file as it is now: whether it is there, what its name reaches, its
// length, and its bytes from the window's start (to its end, or the window's
// size). Nothing need be read of a file the plan will not take (see above):
// its bytes may then be empty.
struct FileNow {
  bool exists = false;
  bool link = false;     // the name is itself a symbolic link
  bool regular = false;  // what the name reaches is a regular file
  bool device = false;   // what the name reaches is a character device (the null device)
  FileIdentity identity;
  std::int64_t length = 0;
  std::string bytes;
};

// The journal's files, in the order the run writes them.
enum class BoardPart { UserFile, Log, Bulletin, Texts, Headers };
inline constexpr BoardPart kBoardParts[] = {
    BoardPart::UserFile, BoardPart::Log, BoardPart::Bulletin, BoardPart::Texts, BoardPart::Headers};

// The board the journal names, as the stages name its files: its two
// directory lines.
RunSettings journalSettings(const Journal& journal);

// What the journal recorded of a part's file before the run: whether it was
// there, and its identity. REQUIRES: dosPathOf(journal, part).
struct RecordedFile {
  bool existed = false;
  FileIdentity identity;
};
RecordedFile recordedOf(const Journal& journal, BoardPart part);

// The DOS path the run named a part by, made from the journal's two
// directory lines as the stages make it, or none when the run does not
// write the part.
std::optional<std::string> dosPathOf(const Journal& journal, BoardPart part);
// REQUIRES: dosPathOf(journal, part).
FileWindow windowOf(const Journal& journal, BoardPart part);
// Whether planRollback judges the file now at the part's name by its bytes,
// as far as its facts tell (exists, link, regular, identity): a reader need
// read no other file's bytes. REQUIRES: dosPathOf(journal, part).
bool takesFile(const Journal& journal, BoardPart part, const FileNow& now);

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
  std::string dosPath;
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

// Whether every repair of `plan` names one of the journal's parts by its
// DOS path, removes only a file the run made, and writes and cuts back only
// within the bytes the journal covers of the file: from 0 to the larger of
// its old and new length (USERS.DAT: to the end of its last written record).
bool planStaysInside(const Journal& journal, const RollbackPlan& plan);

// Whether `now` is a state that writing `newer` over `old` from its first
// byte passes through: `old`; the first k bytes of `newer` over `old`; all of
// `newer` over `old` (with the rest of a longer `old` behind it); and, when
// the write ends with the file cut to the new length, `newer` alone.
bool isPartWay(std::string_view now, std::string_view old, std::string_view newer, bool cut);

}  // namespace tierling

#endif  // TIERLING_JOURNAL_ROLLBACK_H_

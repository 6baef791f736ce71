/*
 * Judges what a run leaves on a board by comparing three trees: the board before the run, the
 * board now, and the board after a clean run. readTree and writeTree carry such a tree from and to
 * disk, and sweepBoards makes the starting boards. boardSound serves a run that stopped part way:
 * it needs USERS.DAT in all three trees, then gathers the verdicts of the separate checks.
 * boardMatches asks for the clean run's result instead. BoardTree::find ignores case, while the
 * loops over whole trees pair names exactly as spelled.
 */
#include "testing/sweep_fixture.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <utility>
#include <vector>

#include "journal/journal.h"
#include "testing/host_files.h"
#include "testing/record_layout.h"
#include "testing/tree_snapshot.h"

namespace tierling::testing {
namespace {

namespace fs = std::filesystem;

// The log's block: CR LF, a 36-character lead, the date (10), " at ", the
// time (8). Positions within the block.
constexpr std::size_t kDateStart = 38;
constexpr std::size_t kDateEnd = 48;
constexpr std::size_t kTimeStart = 52;
constexpr std::size_t kTimeEnd = 60;
constexpr char kEndOfFileMark = 26;
// An old bulletin longer than the 2,013 bytes of a full one.
constexpr std::size_t kLongOldBulletin = 2500;
constexpr std::size_t kMarkSearchSize = 128;

// treeSound lets these files change; one not listed here has to keep its old bytes, so a new
// output of the run must be added.
constexpr std::string_view kRunOutputs[] = {kUserFile,    kLogFile,   kBulletinFile,
                                            kHeadersFile, kTextsFile, kJournalFile};

std::string lowered(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, which a plain char above 127 can be,
  // hence the unsigned cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool samePathIgnoringCase(std::string_view a, std::string_view b) {
  return lowered(a) == lowered(b);
}

bool isRunOutput(std::string_view path) {
  return std::any_of(std::begin(kRunOutputs), std::end(kRunOutputs),
                     [&](std::string_view output) { return samePathIgnoringCase(path, output); });
}

// A missing file reads as an empty one; code that must tell the two apart calls find. The
// reference may point into the tree and must not outlive it.
const std::string& bytesOrEmpty(const BoardTree& tree, std::string_view path) {
  static const std::string kEmpty;
  const std::string* bytes = tree.find(path);
  return bytes != nullptr ? *bytes : kEmpty;
}

// One field of USERS.DAT that the run may write.
struct Field {
  std::size_t offset;
  std::size_t size;
  std::size_t record;
  const char* name;
};

// In the order the run writes them: record 1's title, then each user's level
// byte and title. REQUIRES: the file holds whole records.
std::vector<Field> userFileFields(std::size_t length) {
  // Record 1's title is listed whatever the length, so the file must hold at least two records.
  std::vector<Field> fields{
      {UsersDat::kRecord + UsersDat::kTitle, UsersDat::kTextField, 1, "title"}};
  // A record is listed only if it fits whole. With four records j takes 2 and 3, which gives five
  // fields: 1's title, 2's level and title, 3's level and title.
  for (std::size_t j = 2; (j + 1) * UsersDat::kRecord <= length; ++j) {
    fields.push_back({j * UsersDat::kRecord + UsersDat::kLevel, 1, j, "level"});
    fields.push_back({j * UsersDat::kRecord + UsersDat::kTitle, UsersDat::kTextField, j, "title"});
  }
  return fields;
}

enum class FieldState { Unchanged, Before, After, Torn, Neither };

FieldState fieldState(const std::string& before, const std::string& now, const std::string& clean,
                      const Field& field) {
  const auto part = [&](const std::string& bytes) {
    return std::string_view(bytes).substr(field.offset, field.size);
  };
  const std::string_view old = part(before), got = part(now), done = part(clean);
  // Decided first, because with old and clean bytes alike the tests below would report Before for
  // a field that may well have been written.
  if (old == done) return got == old ? FieldState::Unchanged : FieldState::Neither;
  if (got == old) return FieldState::Before;
  if (got == done) return FieldState::After;
  // The parts are equally long and got differs from done, so the loop stops inside the field. Old
  // AAAA, clean BBBB: BBAA gives cut 2 and the rest matches, so Torn; BCAA gives cut 1 and CAA is
  // not AAA, so Neither. A one-byte level can never be Torn.
  std::size_t cut = 0;
  while (got[cut] == done[cut]) ++cut;
  return got.substr(cut) == old.substr(cut) ? FieldState::Torn : FieldState::Neither;
}

std::string fieldName(const Field& field) {
  return "record " + std::to_string(field.record) + "'s " + field.name;
}

std::size_t blockStart(const std::string& log) {
  // For a log of 1,000 bytes the search starts at 872; for one under 128 bytes the min keeps the
  // subtraction from wrapping and it starts at 0.
  const std::size_t tail = log.size() - std::min(log.size(), kMarkSearchSize);
  const std::size_t mark = log.find(kEndOfFileMark, tail);
  return mark == std::string::npos ? log.size() : mark;
}

bool isRunTimeByte(std::size_t inBlock) {
  return (inBlock >= kDateStart && inBlock < kDateEnd) ||
         (inBlock >= kTimeStart && inBlock < kTimeEnd);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Byte `inBlock` of the block starting at `start` is the same in both logs,
// but for a digit of the date or time, which another run may read otherwise.
bool sameLogByte(const std::string& a, const std::string& b, std::size_t start, std::size_t inBlock,
                 bool runTimeMayDiffer) {
  const char x = a[start + inBlock], y = b[start + inBlock];
  // Both bytes must be digits, so the separators within the date and time still have to be equal.
  return x == y || (runTimeMayDiffer && isRunTimeByte(inBlock) && isDigit(x) && isDigit(y));
}

::testing::AssertionResult recordsAppended(std::string_view name, const std::string& before,
                                           const std::string& now, const std::string& clean,
                                           std::size_t recordSize, std::size_t& added) {
  // Once this holds, now is at least as long as before, and the size differences below cannot
  // wrap.
  if (now.size() < before.size() || now.compare(0, before.size(), before) != 0) {
    return ::testing::AssertionFailure() << name << " lost or changed old bytes";
  }
  if (now.size() > clean.size() || clean.compare(0, now.size(), now) != 0) {
    return ::testing::AssertionFailure() << name << " is not a prefix of the clean run's";
  }
  // With records of 100 bytes, 250 added bytes fail here and 300 give a count of 3. The count is
  // set on success alone.
  if ((now.size() - before.size()) % recordSize != 0) {
    return ::testing::AssertionFailure()
           << name << " holds part of a record: " << now.size() - before.size() << " bytes added";
  }
  added = (now.size() - before.size()) / recordSize;
  return ::testing::AssertionSuccess();
}

// `size` bytes running through the alphabet from `first`: made-up records.
std::string letters(std::size_t size, char first) {
  std::string bytes(size, first);
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(first + k % 26);
  return bytes;
}

}  // namespace

const std::string* BoardTree::find(std::string_view path) const {
  // The map is ordered by exact spelling, so a match ignoring case needs a walk; of two names that
  // differ only in case, the first in map order wins.
  for (const auto& [name, bytes] : files) {
    if (samePathIgnoringCase(name, path)) return &bytes;
  }
  return nullptr;
}

BoardTree readTree(const std::string& root) {
  BoardTree tree;
  for (auto& [relative, entry] : snapshotTree(root)) {
    if (relative == ".") continue;
    if (entry.directory) {
      tree.directories.insert(relative);
    } else {
      // A link is read through, as the run reads it.
      tree.files[relative] =
          entry.symlink ? readHostFile(root + "/" + relative) : std::move(entry.bytes);
    }
  }
  return tree;
}

void writeTree(const std::string& root, const BoardTree& tree) {
  // Made from their own list, so that directories without files exist too.
  for (const std::string& directory : tree.directories) {
    fs::create_directories(fs::path(root) / directory);
  }
  for (const auto& [name, bytes] : tree.files) {
    const fs::path path = fs::path(root) / name;
    // A tree may hold a file whose directory it does not list: sweepBoards adds files without
    // adding their directories.
    fs::create_directories(path.parent_path());
    writeHostFile(path.string(), bytes);
  }
}

::testing::AssertionResult userFileSound(const std::string& before, const std::string& now,
                                         const std::string& clean, bool mayTearOneField) {
  // The field offsets, and the mismatch below, which is given no end for the old bytes, rely on
  // equal lengths.
  if (now.size() != before.size() || clean.size() != before.size()) {
    return ::testing::AssertionFailure() << "USERS.DAT changed its length";
  }
  const std::vector<Field> fields = userFileFields(before.size());
  // Puts the old bytes back into each field of a copy, so what still differs lies outside the
  // fields. Replacements keep the length, so offsets stay valid: 2 * kRecord + 5 is reported as
  // record 2, offset 5.
  std::string outside = now;
  for (const Field& field : fields)
    outside.replace(field.offset, field.size, before, field.offset, field.size);
  const auto changed = std::mismatch(outside.begin(), outside.end(), before.begin());
  if (changed.first != outside.end()) {
    const std::size_t offset = static_cast<std::size_t>(changed.first - outside.begin());
    return ::testing::AssertionFailure()
           << "USERS.DAT changed outside its fields: record " << offset / UsersDat::kRecord
           << ", offset " << offset % UsersDat::kRecord;
  }
  bool leftUndone = false;  // a field before this one is still as before
  bool torn = false;
  for (const Field& field : fields) {
    const FieldState state = fieldState(before, now, clean, field);
    // Such a field cannot show whether the run reached it, so it neither breaks nor ends the
    // sequence.
    if (state == FieldState::Unchanged) continue;
    if (state == FieldState::Neither) {
      return ::testing::AssertionFailure()
             << fieldName(field) << " is neither as before nor as after a clean run";
    }
    if (state == FieldState::Torn && (!mayTearOneField || torn)) {
      return ::testing::AssertionFailure()
             << fieldName(field) << " holds its new bytes only in part";
    }
    // After the first Before or Torn field, each later one that the clean run changes must be
    // Before. After, Torn, Before passes if a tear is allowed; Before, After fails.
    if (state != FieldState::Before && leftUndone) {
      return ::testing::AssertionFailure()
             << fieldName(field) << " was written after an earlier field was not";
    }
    torn = torn || state == FieldState::Torn;
    leftUndone = leftUndone || state != FieldState::After;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult logSound(const std::string& before, const std::string& now,
                                    const std::string& clean, bool runTimeMayDiffer) {
  const std::size_t start = blockStart(before);
  if (now.compare(0, start, before, 0, start) != 0) {
    return ::testing::AssertionFailure() << "RANKLOG.TXT changed before the block start " << start;
  }
  std::size_t written = 0;
  // Counts how much of the clean block is there. Say the old log has 100 bytes with its mark at 99
  // and the run stopped after 10: end is 109 and nothing may follow. With nothing written, end
  // stays 99 and the mark must still be there.
  while (start + written < now.size() && start + written < clean.size() &&
         sameLogByte(now, clean, start, written, runTimeMayDiffer)) {
    ++written;
  }
  const std::size_t end = start + written;
  // The block is laid over the mark and the old bytes behind it, so those past the end of the
  // writing must be intact. A block that outgrew the old log has no rest, and substr would throw.
  const std::string_view rest = end < before.size() ? std::string_view(before).substr(end) : "";
  if (std::string_view(now).substr(end) != rest) {
    return ::testing::AssertionFailure() << "RANKLOG.TXT holds, from offset " << end
                                         << ", bytes neither of the old log nor of the run's block";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult messageBaseSound(const BoardTree& before, const BoardTree& now,
                                            const BoardTree& clean, bool textsBeforeHeaders) {
  std::size_t headers = 0, texts = 0;
  const ::testing::AssertionResult headersSound = recordsAppended(
      "email.hdr", bytesOrEmpty(before, kHeadersFile), bytesOrEmpty(now, kHeadersFile),
      bytesOrEmpty(clean, kHeadersFile), EmailHdr::kRecord, headers);
  if (!headersSound) return headersSound;
  const ::testing::AssertionResult textsSound =
      recordsAppended("email.dat", bytesOrEmpty(before, kTextsFile), bytesOrEmpty(now, kTextsFile),
                      bytesOrEmpty(clean, kTextsFile), EmailDat::kRecord, texts);
  if (!textsSound) return textsSound;
  // Headers and texts go together, none of either included. If the clean run adds 3 of each, 1 and
  // 1 pass, 0 headers with 3 texts need the leeway, and 1 header with 3 texts fails.
  if (texts == headers) return ::testing::AssertionSuccess();
  const bool allTexts = bytesOrEmpty(now, kTextsFile) == bytesOrEmpty(clean, kTextsFile);
  if (textsBeforeHeaders && allTexts && headers == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the message base gained " << headers << " headers and " << texts << " texts";
}

BulletinState bulletinState(const BoardTree& before, const BoardTree& now, const BoardTree& clean) {
  const std::string* old = before.find(kBulletinFile);
  const std::string* got = now.find(kBulletinFile);
  const std::string* done = clean.find(kBulletinFile);
  if (got == nullptr) return BulletinState::Missing;
  // The order of the tests settles overlaps: an old bulletin equal to the clean one is Old, and an
  // empty file is Empty only if neither of those two was empty.
  if (old != nullptr && *got == *old) return BulletinState::Old;
  if (done != nullptr && *got == *done) return BulletinState::New;
  if (got->empty()) return BulletinState::Empty;
  // With 2,500 old bytes and 2,013 new ones, the last 487 old bytes follow the new bulletin. An
  // old one that is no longer than the new one has no tail to leave.
  if (old != nullptr && done != nullptr && old->size() > done->size() &&
      *got == *done + old->substr(done->size())) {
    return BulletinState::NewWithOldTail;
  }
  return BulletinState::Other;
}

::testing::AssertionResult bulletinSound(const BoardTree& before, const BoardTree& now,
                                         const BoardTree& clean, bool oldTail, bool torn) {
  const std::string* old = before.find(kBulletinFile);
  switch (bulletinState(before, now, clean)) {
    case BulletinState::Old:
    case BulletinState::New: return ::testing::AssertionSuccess();
    case BulletinState::Missing:
      return old == nullptr ? ::testing::AssertionSuccess()
                            : ::testing::AssertionFailure() << "promoted.ans vanished";
    case BulletinState::Empty:
      if (old == nullptr) return ::testing::AssertionSuccess();
      break;
    case BulletinState::NewWithOldTail:
      if (oldTail) return ::testing::AssertionSuccess();
      break;
    case BulletinState::Other: break;
  }
  // Missing has returned in the switch, so the file exists here and in the message below.
  if (torn) {
    // The new bytes up to where the write stopped, then the old ones.
    const std::string& got = *now.find(kBulletinFile);
    const std::string& done = bytesOrEmpty(clean, kBulletinFile);
    const std::string& was = bytesOrEmpty(before, kBulletinFile);
    std::size_t cut = 0;
    while (cut < got.size() && cut < done.size() && got[cut] == done[cut]) ++cut;
    // With 2,500 old bytes and a write stopped after 100, 2,400 old bytes must follow. Had the old
    // one only 50 bytes, nothing may follow, and the test on cut keeps substr from throwing. The
    // whole new bulletin with the old tail passes here too.
    if (got.substr(cut) == (cut < was.size() ? was.substr(cut) : std::string())) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure()
         << "promoted.ans is neither the old bulletin nor the new one" << (oldTail ? "" : " alone")
         << " (" << now.find(kBulletinFile)->size() << " bytes)";
}

::testing::AssertionResult treeSound(const BoardTree& before, const BoardTree& now,
                                     const BoardTree& clean) {
  if (now.directories != before.directories) {
    return ::testing::AssertionFailure() << "the board's directories changed";
  }
  for (const auto& [name, bytes] : before.files) {
    if (!now.files.contains(name)) return ::testing::AssertionFailure() << name << " was removed";
  }
  for (const auto& [name, bytes] : now.files) {
    const auto old = before.files.find(name);
    if (old == before.files.end()) {
      if (!clean.files.contains(name)) {
        return ::testing::AssertionFailure()
               << name << " was made, which a clean run does not make";
      }
    } else if (!isRunOutput(name) && bytes != old->second) {
      return ::testing::AssertionFailure() << name << ", which the run only reads, changed";
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult boardSound(const BoardTree& before, const BoardTree& now,
                                      const BoardTree& clean, Leeway leeway) {
  // Unlike the other outputs, a missing user file is not read as empty: the pointers are
  // dereferenced below, so a null has to end the check here.
  const std::string* users[] = {before.find(kUserFile), now.find(kUserFile), clean.find(kUserFile)};
  if (std::find(std::begin(users), std::end(users), nullptr) != std::end(users)) {
    return ::testing::AssertionFailure() << "USERS.DAT is missing";
  }
  // All five checks run before the result is made, so a failure names each problem and not just
  // the first.
  const ::testing::AssertionResult checks[] = {
      treeSound(before, now, clean),
      userFileSound(*users[0], *users[1], *users[2], leeway.tornUserField),
      logSound(bytesOrEmpty(before, kLogFile), bytesOrEmpty(now, kLogFile),
               bytesOrEmpty(clean, kLogFile), leeway.runTimeMayDiffer),
      bulletinSound(before, now, clean, leeway.bulletinTail, leeway.tornBulletin),
      messageBaseSound(before, now, clean, leeway.textsBeforeHeaders),
  };
  bool sound = true;
  std::string problems;
  for (const ::testing::AssertionResult& check : checks) {
    if (check) continue;
    sound = false;
    problems += std::string(problems.empty() ? "" : "; ") + check.message();
  }
  return sound ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << problems;
}

// The journal with what tells one copy of a board from another left out:
// the identities of its directory and files.
Journal withoutIdentities(Journal journal) {
  journal.board.directory = {};
  journal.userFile.identity = {};
  journal.log.identity = {};
  // This part and the next may be absent; resetting does not create them, so their absence is kept
  // for the comparison.
  if (journal.bulletin) journal.bulletin->identity = {};
  if (journal.messageBase) {
    journal.messageBase->texts.identity = {};
    journal.messageBase->headers.identity = {};
  }
  return journal;
}

// Two journals written by runs on two copies of a board: the same but for
// the identities, or both not whole journals and the same bytes.
bool sameJournalOnCopies(const std::string& a, const std::string& b) {
  const JournalReading first = decodeJournal(a);
  const JournalReading second = decodeJournal(b);
  // Bytes that do not decode have no fields to compare, so the raw bytes decide.
  if (!first.journal || !second.journal) return a == b;
  return withoutIdentities(*first.journal) == withoutIdentities(*second.journal);
}

::testing::AssertionResult boardMatches(const BoardTree& before, const BoardTree& now,
                                        const BoardTree& clean, bool runTimeMayDiffer) {
  if (now.directories != clean.directories) {
    return ::testing::AssertionFailure() << "the board's directories differ from a clean run's";
  }
  for (const auto& [name, bytes] : clean.files) {
    const auto got = now.files.find(name);
    if (got == now.files.end()) return ::testing::AssertionFailure() << name << " is missing";
    const std::string& gotBytes = got->second;
    const bool journal = samePathIgnoringCase(name, kJournalFile);
    bool same = gotBytes == bytes || (journal && runTimeMayDiffer) ||
                (journal && sameJournalOnCopies(gotBytes, bytes));
    if (!same && runTimeMayDiffer && samePathIgnoringCase(name, kLogFile) &&
        gotBytes.size() == bytes.size()) {
      // The start comes from the log before the run, because the date and time positions count
      // from there. The equal sizes checked above let one index serve both logs.
      const std::size_t start = blockStart(bytesOrEmpty(before, kLogFile));
      same = gotBytes.compare(0, start, bytes, 0, start) == 0;
      for (std::size_t i = start; same && i < bytes.size(); ++i) {
        same = sameLogByte(gotBytes, bytes, start, i - start, true);
      }
    }
    if (!same) return ::testing::AssertionFailure() << name << " differs from a clean run's";
  }
  // Each clean name was found above, so a different count means extra names.
  if (now.files.size() != clean.files.size()) {
    return ::testing::AssertionFailure() << "the board holds files a clean run does not leave";
  }
  return ::testing::AssertionSuccess();
}

BoardTree withoutJournals(BoardTree tree) {
  std::erase_if(tree.files, [](const auto& file) {
    return samePathIgnoringCase(file.first, kJournalFile) ||
           samePathIgnoringCase(file.first, kTornJournalFile);
  });
  return tree;
}

std::vector<SweepBoard> sweepBoards(const BoardTree& sample) {
  BoardTree withMail = sample;
  // Two whole records in each file, so the message base starts with as many headers as texts.
  withMail.files[std::string(kHeadersFile)] = letters(2 * EmailHdr::kRecord, 'a');
  withMail.files[std::string(kTextsFile)] = letters(2 * EmailDat::kRecord, 'A');
  // A full new bulletin does not cover this one, so the state NewWithOldTail can arise.
  withMail.files[std::string(kBulletinFile)] = letters(kLongOldBulletin, 'a');
  BoardTree firstNight = sample;
  // Keys are matched by exact spelling here, unlike in find, so the sample must spell these paths
  // as the constants do; erasing an absent one does nothing.
  for (std::string_view name : {kLogFile, kBulletinFile, kHeadersFile, kTextsFile}) {
    firstNight.files.erase(std::string(name));
  }
  return {{"sample board with earlier mail and a longer bulletin", withMail},
          {"sample board on its first night", firstNight}};
}

}  // namespace tierling::testing

/*
 * Builds a made-up board as it stands before and after a run, together with the journal that
 * describes the step between them. journalScene fills in one file at a time, putting the old bytes
 * in `before`, the journal entry in `journal` and the outcome in `after`, so the three agree.
 * Last, it puts `before` on a throwaway in-memory board through placeScene, which copies the
 * identities the files got there into the journal. A test that sets up its own board calls
 * placeScene again for that board.
 */
#include "testing/journal_scene.h"

#include "testing/record_layout.h"

namespace tierling::testing {
namespace {

constexpr std::size_t kRecord = UsersDat::kRecord;
constexpr std::size_t kField = UsersDat::kTextField;
constexpr int kRecords = 7;  // records 0 to 6

// Where a record's field starts in the whole file: record 3's title is at 3 * kRecord + kTitle.
std::size_t at(int record, std::size_t offset) {
  return static_cast<std::size_t>(record) * kRecord + offset;
}

// `size` bytes that run through the alphabet from `first`.
std::string letters(std::size_t size, char first) {
  std::string bytes(size, first);
  // The pattern repeats after 26 bytes, so two blocks of it with different starts differ at every
  // position.
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(first + k % 26);
  return bytes;
}

// A length byte and the text laid over the field's old bytes.
std::string withText(std::string field, std::string_view text) {
  // The text must fit in the field after its length byte; a longer one would make the string, and
  // so the record, grow. With "Ann" the field holds 3, "Ann" and then its old bytes from the fifth
  // on.
  field[0] = static_cast<char>(text.size());
  field.replace(1, text.size(), text);
  return field;
}

std::string field(const std::string& users, int record, std::size_t offset) {
  return users.substr(at(record, offset), kField);
}

std::string usersBefore() {
  // Letters fill the file first, so bytes outside the fields set below have known values, and a
  // write that strays there shows in a comparison. Record 0 keeps nothing but letters; record 3
  // gets level 30.
  std::string users = letters(kRecords * kRecord, 'a');
  const char* const names[kRecords] = {"", "Sysop Sam", "Ann", "Bob Baud", "Cy", "Dee Modem", "Ed"};
  for (int record = 1; record < kRecords; ++record) {
    users.replace(at(record, UsersDat::kName), kField,
                  withText(field(users, record, UsersDat::kName), names[record]));
    users.replace(at(record, UsersDat::kTitle), kField,
                  withText(field(users, record, UsersDat::kTitle), "Old Title Here"));
    users[at(record, UsersDat::kLevel)] = static_cast<char>(10 * record);
  }
  return users;
}

// A negative `level` means that the run writes the title alone; newLevel then repeats the old one.
// The new title is laid over the old field: "Caller" over "Old Title Here" gives 6, "Caller" and
// the leftover "tle Here".
JournalUser change(const std::string& users, int record, std::string_view title, int level) {
  JournalUser user;
  user.record = record;
  user.nameField = field(users, record, UsersDat::kName);
  user.oldTitle = field(users, record, UsersDat::kTitle);
  user.newTitle = withText(user.oldTitle, title);
  user.levelWritten = level >= 0;
  user.oldLevel = users[at(record, UsersDat::kLevel)];
  user.newLevel = user.levelWritten ? static_cast<char>(level) : user.oldLevel;
  return user;
}

void applyUsers(const JournalUserFile& file, std::string& users) {
  // Works from the journal's own entries, so the file after the run cannot differ from what the
  // journal says was written.
  for (const JournalUser& user : file.users) {
    users.replace(at(user.record, UsersDat::kTitle), kField, user.newTitle);
    if (user.levelWritten) users[at(user.record, UsersDat::kLevel)] = user.newLevel;
  }
}

// Adds two records to a file, which holds two earlier ones when `existed`, and enters its bytes in
// `before` and `after`. A file that did not exist gets no entry in `before`, and the new records
// are all it holds after.
JournalAppend appended(const char* path, bool existed, std::size_t recordSize, char first,
                       MemoryFileSystem::Files& before, MemoryFileSystem::Files& after) {
  JournalAppend file;
  file.existed = existed;
  file.recordSize = static_cast<std::uint32_t>(recordSize);
  file.recordCount = 2;
  std::string bytes;
  if (existed) {
    bytes = letters(2 * recordSize, first);
    before[path] = bytes;
    file.oldLength = static_cast<std::int64_t>(bytes.size());
  }
  std::string records;
  // The new records start ten and eleven letters after `first`, as 'K' and 'L' for 'A', so they
  // differ from the old bytes and from each other.
  for (char k = 0; k < 2; ++k) records += letters(recordSize, static_cast<char>(first + 10 + k));
  // The checksums cover the added records alone, not the bytes that were there.
  file.pieceChecksums = pieceChecksums(records);
  after[path] = bytes + records;
  return file;
}

// The identity of the file at `key` on `board`, where it is there.
void identify(const MemoryFileSystem& board, const char* key, bool existed,
              FileIdentity& identity) {
  // Without the isFile test, asking for the identity of a file missing from this board would
  // throw. The journal's identity is then left as it was.
  if (existed && board.isFile(key)) identity = board.identity(key);
}

}  // namespace

JournalScene journalScene(const SceneOptions& options) {
  JournalScene scene;
  Journal& journal = scene.journal;
  journal.runTime = {2024, 3, 9, 2, 30, 15, 62};

  journal.runNumber = 3;
  journal.board = {kSceneDataDir, kSceneSystemDir, MemoryFileSystem::kCurrentDirectory,
                   "/srv/board"};

  const std::string users = usersBefore();
  scene.before[kSceneUsers] = users;
  journal.userFile.users = {change(users, 1, "The Board", -1)};
  if (options.withNotices) {
    journal.userFile.users.push_back(change(users, 3, "Caller", 40));
    journal.userFile.users.push_back(change(users, 5, "A Much Longer Title", 50));
  }
  scene.after[kSceneUsers] = users;
  applyUsers(journal.userFile, scene.after[kSceneUsers]);

  JournalLog& log = journal.log;
  log.existed = options.logExisted;
  // The run time of 02:30:15.62 stands in the heading as 02:30:16.
  log.block = "\r\n   ---- Tierling v3.0 Log File for: 03-09-2024 at 02:30:16\r\n\r\n";
  if (options.withNotices) log.block += "Bob Baud was promoted to a Caller\r\n";
  if (log.existed) {
    const std::string old = "\r\nAn old block\r\n" +
                            std::string(options.logEndsWithMark ? "\x1a" : "") +
                            "and an old tail long enough to stay behind a short block, "
                            "and then some more bytes\r\n";
    scene.before[kSceneLog] = old;
    log.oldLength = static_cast<std::int64_t>(old.size());
    // The block starts on the mark, which is at offset 16 here, or at the end of the file if there
    // is none. oldTail is what follows from there, and so is empty without a mark.
    log.blockStart =
        options.logEndsWithMark ? static_cast<std::int64_t>(old.find('\x1a')) : log.oldLength;
    log.oldTail = old.substr(static_cast<std::size_t>(log.blockStart));
  }
  std::string logAfter = scene.before.count(kSceneLog) ? scene.before[kSceneLog] : "";
  // The block overwrites old bytes and the file grows only if the block ends past them. With the
  // mark at 16 in a log of 101 bytes, the 64-byte block without notices ends at 80 and leaves 21
  // old bytes behind it; with the notice line it is 99 bytes long and the file grows to 115.
  if (logAfter.size() < log.blockStart + log.block.size()) {
    logAfter.resize(static_cast<std::size_t>(log.blockStart) + log.block.size());
  }
  logAfter.replace(static_cast<std::size_t>(log.blockStart), log.block.size(), log.block);
  scene.after[kSceneLog] = logAfter;

  if (options.withNotices) {
    JournalBulletin bulletin;
    bulletin.existed = options.bulletinExisted;
    // The new bulletin is shorter than the old one, so a run that failed to empty the file first
    // would leave old bytes after it.
    bulletin.newContent = letters(613, 'A');
    if (bulletin.existed) {
      bulletin.oldContent = letters(2013, 'a');
      scene.before[kSceneBulletin] = bulletin.oldContent;
    }
    scene.after[kSceneBulletin] = bulletin.newContent;
    journal.bulletin = bulletin;

    JournalMessageBase base;
    base.texts = appended(kSceneTexts, options.mailExisted, EmailDat::kRecord, 'A', scene.before,
                          scene.after);
    base.headers = appended(kSceneHeaders, options.mailExisted, EmailHdr::kRecord, 'a',
                            scene.before, scene.after);
    journal.messageBase = base;
  }

  MemoryFileSystem board;
  placeScene(scene.before, board, journal);
  return scene;
}

void placeScene(const MemoryFileSystem::Files& files, MemoryFileSystem& board, Journal& journal) {
  // The files go on first because addFile is what gives them the identities read below.
  for (const auto& [key, bytes] : files) board.addFile(key, bytes);
  journal.board.directory = board.currentDirectory().identity;
  identify(board, kSceneUsers, true, journal.userFile.identity);
  identify(board, kSceneLog, journal.log.existed, journal.log.identity);
  if (journal.bulletin) {
    identify(board, kSceneBulletin, journal.bulletin->existed, journal.bulletin->identity);
  }
  if (journal.messageBase) {
    JournalMessageBase& base = *journal.messageBase;
    identify(board, kSceneTexts, base.texts.existed, base.texts.identity);
    identify(board, kSceneHeaders, base.headers.existed, base.headers.identity);
  }
}

std::string sceneTitle(const std::string& users, int record) {
  return field(users, record, UsersDat::kTitle);
}

char sceneLevel(const std::string& users, int record) {
  return users[at(record, UsersDat::kLevel)];
}

}  // namespace tierling::testing

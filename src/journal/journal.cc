/*
 * Turns a Journal into the bytes of the undo journal and back, working in memory alone.
 * encodeJournal fills a Writer with the body first, because the header carries the body's length
 * and checksum. decodeJournal goes the other way in stages: the header, then length and checksum,
 * then the limits, and last the body through a Reader. The put and get functions come in pairs
 * that must agree on order and width, for the body holds no field tags. The Reader remembers its
 * first failure, so the getters run on without returning errors and decodeJournal asks for the
 * verdict once.
 */
#include "journal/journal.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/records.h"
#include "journal/checksum.h"

namespace tierling {
namespace {

// The header: the magic, the format version, the state and a zero byte, the
// body's length and its CRC-32C. The state is the one byte the checksum leaves out.
constexpr std::string_view kMagic{"TIERLING UNDO\r\n\x1a", 16};
constexpr std::uint16_t kFormatVersion = 2;
constexpr std::uint16_t kFirstVersion = 1;  // read only as far as its state
constexpr std::size_t kVersionOffset = 16;
constexpr std::size_t kReservedOffset = 19;  // always 0
constexpr std::size_t kLengthOffset = 20;
constexpr std::size_t kChecksumOffset = 24;
constexpr std::size_t kHeaderSize = static_cast<std::size_t>(kJournalHeaderSize);
// The offsets here and those in journal.h have to move together: 16 + 2 = 18 for the state, 24 + 4
// = 28 for the header's size.
static_assert(kJournalStateOffset == kVersionOffset + 2);
static_assert(kChecksumOffset + 4 == kHeaderSize);

// These letters are stored on disk. With a letter changed, journals already written with the old
// one would read as Unfinished through stateOf.
constexpr char kUnfinished = 'U';
constexpr char kComplete = 'C';
constexpr char kUndone = 'X';

// The format's limits beyond those journal.h gives.
constexpr std::size_t kFieldSize = static_cast<std::size_t>(UserRecord::kTextFieldSize);
// Record number 4, flag and two levels 3, then three fields of 38 bytes: 4 + 3 + 114 = 121. It has
// to match what putUserFile writes, since Reader::count divides by it: too large a value would
// refuse whole journals.
constexpr std::size_t kUserEntrySize = 4 + 3 + 3 * kFieldSize;
constexpr std::size_t kLargestDirectoryLine = 32767;
constexpr std::uint32_t kTextsRecordSize = MessageTextRecord::kSize;
constexpr std::uint32_t kHeadersRecordSize = MessageHeaderRecord::kSize;
// One message per user record 2 to the last.
constexpr std::uint32_t kMostMessages = UserRecord::kMaxLastUser - UserRecord::kRecordOne;
// Every length and offset stays below this, so sums of a few of them cannot
// overflow 64 bits.
constexpr std::uint64_t kLengthBound = std::uint64_t{1} << 62;

// Appends little-endian integers and counted texts.
class Writer {
 public:
  // The mask lets u16 and u32 pass shifted values without trimming them: u16(0x0102) writes 02,
  // then 01.
  void u8(std::uint32_t value) { bytes_ += static_cast<char>(value & 0xFFu); }
  void u16(std::uint32_t value) {
    u8(value);
    u8(value >> 8);
  }
  void u32(std::uint32_t value) {
    u16(value);
    u16(value >> 16);
  }
  void u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value));
    u32(static_cast<std::uint32_t>(value >> 32));
  }
  // A negative value would turn into 2^63 or more, which Reader::length refuses.
  void length(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
  void flag(bool value) { u8(value ? 1 : 0); }
  // No size is written, so the reader must know it: a user's field of any length but kFieldSize
  // would shift everything after it.
  void fixed(std::string_view field) { bytes_ += field; }
  void text(std::string_view text) {
    u32(static_cast<std::uint32_t>(text.size()));
    bytes_ += text;
  }
  void identity(const FileIdentity& identity) {
    u64(identity.device);
    u64(identity.inode);
  }

  // Open to change, so that encodeJournal can append the body to the header and move the result
  // out.
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Takes the body apart. The first thing that does not fit is kept as the
// reason the journal is out of limits; from then on every read gives zeros.
class Reader {
 public:
  // Only a view is kept, so the bytes have to outlive the Reader.
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // An empty reason stands for success, so fail must be given a text that is not empty.
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  bool atEnd() const { return at_ == bytes_.size(); }
  // Later failures are often just the zeros that follow the first one, so only the first reason is
  // kept.
  void fail(std::string why) {
    if (ok()) why_ = std::move(why);
  }
  void require(bool holds, std::string_view why) {
    if (!holds) fail(std::string(why));
  }

  std::uint32_t u8() {
    if (!take(1)) return 0;
    return static_cast<unsigned char>(bytes_[at_ - 1]);
  }
  std::uint32_t u16() {
    // The low half is read in a statement of its own: the operands of | may be evaluated in either
    // order, and two reads in one expression could swap the bytes.
    const std::uint32_t low = u8();
    return low | (u8() << 8);
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (u16() << 16);
  }
  std::uint64_t u64() {
    const std::uint64_t low = u32();
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return low | (std::uint64_t{u32()} << 32);
  }
  // A file length or offset.
  std::int64_t length(const std::string& what) {
    const std::uint64_t value = u64();
    // Checked while still unsigned, so the cast below cannot give a negative number.
    if (value >= kLengthBound) fail(what + " is 2^62 or more");
    return ok() ? static_cast<std::int64_t>(value) : 0;
  }
  bool flag(const std::string& what) {
    const std::uint32_t value = u8();
    if (value > 1) fail(what + " is neither 0 nor 1");
    return value == 1;
  }
  FileIdentity identity() {
    FileIdentity identity;
    identity.device = u64();
    identity.inode = u64();
    return identity;
  }
  std::string fixed(std::size_t size) {
    if (!take(size)) return {};
    return std::string(bytes_.substr(at_ - size, size));
  }
  // A text of at most `largest` bytes.
  std::string text(std::size_t largest, const std::string& what) {
    const std::size_t size = u32();
    // Once this fails, fixed returns an empty string, so an oversized count copies nothing.
    if (size > largest) fail(what + " is longer than " + std::to_string(largest) + " bytes");
    return fixed(size);
  }
  // Bounded only by the bytes left in the body, which take checks before anything is copied.
  std::string text() { return fixed(u32()); }
  // A count of entries of `entrySize` bytes each: no more than the bytes
  // left hold, so that nothing is allocated for entries that are not there.
  std::size_t count(std::size_t entrySize, const std::string& what) {
    const std::size_t value = u32();
    // Divides rather than multiplying value by entrySize, which could overflow a 32-bit size_t.
    // With 250 bytes left and entries of 121, a count of 2 passes and 3 fails.
    if (ok() && value > (bytes_.size() - at_) / entrySize) {
      fail(what + " is more than the body holds");
    }
    return ok() ? value : 0;
  }

 private:
  // Every read of the body comes through here. On failure at_ stays where it was and the caller
  // must not touch bytes_.
  bool take(std::size_t size) {
    if (!ok()) return false;
    // at_ is at most the size, so the subtraction cannot wrap, whereas at_ + size could with a
    // huge count.
    if (size > bytes_.size() - at_) {
      fail("its body ends part way through an entry");
      return false;
    }
    at_ += size;
    return true;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::string why_;
};

// ---------------------------------------------------------------------------
// The parts of the body, each written and read by a pair of functions.

void putRunTime(Writer& out, const ClockReading& time) {
  // The year takes two bytes and the six other parts one each, 8 bytes together; getRunTime reads
  // them in this order.
  out.u16(static_cast<std::uint32_t>(time.year));
  for (const int part :
       {time.month, time.day, time.hour, time.minute, time.second, time.hundredths}) {
    out.u8(static_cast<std::uint32_t>(part));
  }
}

ClockReading getRunTime(Reader& in) {
  ClockReading time;
  time.year = static_cast<int>(in.u16());
  time.month = static_cast<int>(in.u8());
  time.day = static_cast<int>(in.u8());
  time.hour = static_cast<int>(in.u8());
  time.minute = static_cast<int>(in.u8());
  time.second = static_cast<int>(in.u8());
  time.hundredths = static_cast<int>(in.u8());
  // The parts come from unsigned bytes, so only month and day need a lower bound. The day is not
  // compared with the month's length. After a failed read the zeros fail here too, but the earlier
  // reason stands.
  const bool inRange = time.month >= 1 && time.month <= 12 && time.day >= 1 && time.day <= 31 &&
                       time.hour < 24 && time.minute < 60 && time.second < 60 &&
                       time.hundredths < 100;
  in.require(inRange, "the run's time is not a date and time of day");
  return time;
}

void putBoard(Writer& out, const JournalBoard& board) {
  out.text(board.dataDir);
  out.text(board.systemDir);
  out.identity(board.directory);
  out.text(board.directoryName);
}

JournalBoard getBoard(Reader& in) {
  JournalBoard board;
  board.dataDir = in.text(kLargestDirectoryLine, "the data directory's line");
  board.systemDir = in.text(kLargestDirectoryLine, "the system directory's line");
  board.directory = in.identity();
  // Unlike the two lines above it has no limit of its own, only the end of the body.
  board.directoryName = in.text();
  return board;
}

void putUserFile(Writer& out, const JournalUserFile& userFile) {
  out.identity(userFile.identity);
  out.u32(static_cast<std::uint32_t>(userFile.users.size()));
  for (const JournalUser& user : userFile.users) {
    out.u32(static_cast<std::uint32_t>(user.record));
    out.flag(user.levelWritten);
    out.u8(static_cast<unsigned char>(user.oldLevel));
    out.u8(static_cast<unsigned char>(user.newLevel));
    out.fixed(user.nameField);
    out.fixed(user.oldTitle);
    out.fixed(user.newTitle);
  }
}

// Takes the record number of the entry before, so that order and duplicates are checked in one
// comparison. The fields are read in full before any check, in putUserFile's order.
JournalUser getUser(Reader& in, std::int64_t previousRecord) {
  JournalUser user;
  const std::uint32_t record = in.u32();
  user.levelWritten = in.flag("a user's flags byte");
  user.oldLevel = static_cast<char>(in.u8());
  user.newLevel = static_cast<char>(in.u8());
  user.nameField = in.fixed(kFieldSize);
  user.oldTitle = in.fixed(kFieldSize);
  user.newTitle = in.fixed(kFieldSize);
  in.require(record >= UserRecord::kRecordOne && record <= UserRecord::kMaxLastUser,
             "a user's record number is not one of 1 to 1723");
  // Strictly greater, so a repeated record is refused as well. The comparison is made in 64 bits,
  // where neither side changes its value.
  in.require(record > previousRecord, "the users are not in increasing record number");
  // Cast only after both checks have passed, when the number is within 1 to 1723.
  user.record = in.ok() ? static_cast<std::int32_t>(record) : 0;
  // Record 1 has its title alone written; every other record its level too.
  in.require(user.levelWritten == (record != UserRecord::kRecordOne),
             "a user's flags do not fit its record number");
  return user;
}

JournalUserFile getUserFile(Reader& in) {
  JournalUserFile userFile;
  userFile.identity = in.identity();
  const std::size_t count = in.count(kUserEntrySize, "the count of users");
  // Below the first record number, so that record 1 can open the list.
  std::int64_t previous = 0;
  // Stops at the first bad entry; the entries already read are dropped with the journal by
  // decodeJournal.
  for (std::size_t k = 0; k < count && in.ok(); ++k) {
    userFile.users.push_back(getUser(in, previous));
    previous = userFile.users.back().record;
  }
  return userFile;
}

void putLog(Writer& out, const JournalLog& log) {
  out.flag(log.existed);
  out.identity(log.identity);
  out.length(log.oldLength);
  out.length(log.blockStart);
  out.text(log.oldTail);
  out.text(log.block);
}

JournalLog getLog(Reader& in) {
  JournalLog log;
  log.existed = in.flag("RANKLOG.TXT's existed byte");
  log.identity = in.identity();
  log.oldLength = in.length("RANKLOG.TXT's old length");
  log.blockStart = in.length("RANKLOG.TXT's block start");
  log.oldTail = in.text(kLargestLogTail, "RANKLOG.TXT's old tail");
  log.block = in.text();
  in.require(log.blockStart <= log.oldLength, "RANKLOG.TXT's block starts past its old end");
  // An undo can restore the overwritten end only if the tail is complete: with an old length of
  // 1000 and a block start of 900 it must hold exactly 100 bytes. With the tail's limit this also
  // keeps the start within 128 bytes of the old end. Both lengths are below 2^62, so the
  // difference cannot overflow.
  in.require(static_cast<std::int64_t>(log.oldTail.size()) == log.oldLength - log.blockStart,
             "RANKLOG.TXT's old tail does not reach from the block's start to the old end");
  // With an old length of 0, the checks above already force the block's start to 0 and the tail to
  // be empty.
  if (!log.existed) {
    in.require(log.oldLength == 0, "RANKLOG.TXT did not exist but has an old length");
    in.require(log.identity == FileIdentity{}, "RANKLOG.TXT did not exist but has an identity");
  }
  return log;
}

void putBulletin(Writer& out, const std::optional<JournalBulletin>& bulletin) {
  out.flag(bulletin.has_value());
  if (!bulletin) return;
  out.flag(bulletin->existed);
  out.identity(bulletin->identity);
  out.text(bulletin->oldContent);
  out.text(bulletin->newContent);
}

std::optional<JournalBulletin> getBulletin(Reader& in) {
  // A failed read also gives nothing here, so an absent bulletin and a broken body differ only in
  // in.ok().
  if (!in.flag("promoted.ans's present byte")) return std::nullopt;
  constexpr auto kLargest = static_cast<std::size_t>(kLargestKeptBulletin);
  JournalBulletin bulletin;
  bulletin.existed = in.flag("promoted.ans's existed byte");
  bulletin.identity = in.identity();
  bulletin.oldContent = in.text(kLargest, "promoted.ans's old content");
  bulletin.newContent = in.text(kLargest, "promoted.ans's new content");
  if (!bulletin.existed) {
    in.require(bulletin.oldContent.empty(), "promoted.ans did not exist but has old content");
    in.require(bulletin.identity == FileIdentity{},
               "promoted.ans did not exist but has an identity");
  }
  return bulletin;
}

void putAppend(Writer& out, const JournalAppend& file) {
  out.flag(file.existed);
  out.identity(file.identity);
  out.length(file.oldLength);
  out.u32(file.recordSize);
  out.u32(file.recordCount);
  out.u32(static_cast<std::uint32_t>(file.pieceChecksums.size()));
  for (const std::uint32_t checksum : file.pieceChecksums) out.u32(checksum);
}

// Rounds up, as the last piece may be short: three records of 355 bytes make 1065, and (1065 +
// 511) / 512 is 3. A length of 0 has no pieces. It must agree with the way pieceChecksums cuts.
std::int64_t piecesOf(std::int64_t length) {
  return (length + kJournalPieceSize - 1) / kJournalPieceSize;
}

// The caller passes the record size its file must have; the size stored in the journal is only
// compared with it.
JournalAppend getAppend(Reader& in, const std::string& name, std::uint32_t recordSize) {
  JournalAppend file;
  file.existed = in.flag(name + "'s existed byte");
  file.identity = in.identity();
  file.oldLength = in.length(name + "'s old length");
  file.recordSize = in.u32();
  file.recordCount = in.u32();
  if (file.recordSize != recordSize) {
    in.fail(name + "'s record size is not " + std::to_string(recordSize));
  }
  if (file.recordCount > kMostMessages) {
    in.fail(name + "'s record count is more than " + std::to_string(kMostMessages));
  }
  const std::size_t pieces = in.count(4, name + "'s count of pieces");
  // Size and count have passed their limits by now, so the product is small. Ten records of 326
  // bytes are 3260, which needs 7 checksums.
  if (in.ok() && static_cast<std::int64_t>(pieces) != piecesOf(file.appendedLength())) {
    in.fail(name + "'s count of pieces does not fit its records");
  }
  for (std::size_t k = 0; k < pieces && in.ok(); ++k) file.pieceChecksums.push_back(in.u32());
  if (!file.existed) {
    in.require(file.oldLength == 0, name + " did not exist but has an old length");
    in.require(file.identity == FileIdentity{}, name + " did not exist but has an identity");
  }
  return file;
}

void putMessageBase(Writer& out, const std::optional<JournalMessageBase>& base) {
  out.flag(base.has_value());
  if (!base) return;
  putAppend(out, base->texts);
  putAppend(out, base->headers);
}

std::optional<JournalMessageBase> getMessageBase(Reader& in) {
  if (!in.flag("the message base's present byte")) return std::nullopt;
  JournalMessageBase base;
  base.texts = getAppend(in, "email.dat", kTextsRecordSize);
  base.headers = getAppend(in, "email.hdr", kHeadersRecordSize);
  // A message is one text and one header, so the two files have to grow by the same number of
  // records.
  in.require(base.texts.recordCount == base.headers.recordCount,
             "email.dat and email.hdr have different record counts");
  return base;
}

// Each file once: no two files the journal found share an identity, and
// none is the current directory.
void requireDistinctFiles(Reader& in, const Journal& journal) {
  // The user file has no existed byte and is taken in unconditionally. The others join only if
  // they existed: absent files carry the empty identity, and two of them would otherwise count as
  // the same file.
  std::vector<FileIdentity> found{journal.userFile.identity};
  if (journal.log.existed) found.push_back(journal.log.identity);
  if (journal.bulletin && journal.bulletin->existed) found.push_back(journal.bulletin->identity);
  if (journal.messageBase) {
    for (const JournalAppend* file : {&journal.messageBase->texts, &journal.messageBase->headers}) {
      if (file->existed) found.push_back(file->identity);
    }
  }
  for (std::size_t k = 0; k < found.size(); ++k) {
    in.require(found[k] != journal.board.directory,
               "one of its files has the current directory's identity");
    for (std::size_t j = 0; j < k; ++j) {
      in.require(found[j] != found[k], "two of its files have the same identity");
    }
  }
}

// ---------------------------------------------------------------------------
// The header.

JournalState stateOf(char byte) {
  switch (byte) {
    case kComplete: return JournalState::Complete;
    case kUndone: return JournalState::Undone;
    default: return JournalState::Unfinished;
  }
}

// Goes from the highest byte down, so the bytes 2C 01 00 00 give 0x12C, or 300. There is no bounds
// check: the caller must know that offset + 4 bytes are there.
std::uint32_t u32At(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t k = 4; k-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + k]);
  }
  return value;
}

// Needs at least 18 bytes; both callers test the size first.
std::uint16_t versionOf(std::string_view bytes) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[kVersionOffset]) |
                                    static_cast<unsigned char>(bytes[kVersionOffset + 1]) << 8);
}

JournalReading faulty(JournalFault fault, std::string why, std::uint16_t version) {
  JournalReading reading;
  reading.fault = fault;
  reading.why = std::move(why);
  reading.version = version;
  return reading;
}

// What the header alone tells of `bytes`, or nothing when a version-2 body follows.
std::optional<JournalReading> headerFault(std::string_view bytes) {
  // A file cut inside the magic holds a journal's first bytes, or another file's.
  const std::size_t magicPart = std::min(bytes.size(), kMagic.size());
  // An empty file matches an empty part of the magic, so it goes on to be called torn rather than
  // foreign.
  if (bytes.substr(0, magicPart) != kMagic.substr(0, magicPart)) {
    return faulty(JournalFault::NotAJournal, "it is not an undo journal", 0);
  }
  if (bytes.size() < kVersionOffset + 2) {
    return faulty(JournalFault::Torn, "it is shorter than its header", 0);
  }
  const std::uint16_t version = versionOf(bytes);
  // Judged before the full header size, so a short file of an unknown version is reported as not a
  // journal, not as torn.
  if (version != kFormatVersion && version != kFirstVersion) {
    return faulty(
        JournalFault::NotAJournal,
        "it is of format version " + std::to_string(version) + ", which this program does not know",
        version);
  }
  if (bytes.size() < kHeaderSize) {
    return faulty(JournalFault::Torn, "it is shorter than its header", version);
  }
  if (version == kFirstVersion) {
    JournalReading reading =
        faulty(JournalFault::OldVersion, "it is of format version 1", kFirstVersion);
    // The state byte is at the same offset in both versions. Nothing else of a version 1 journal
    // is read, its checksum included.
    reading.oldState = stateOf(bytes[static_cast<std::size_t>(kJournalStateOffset)]);
    return reading;
  }
  return std::nullopt;
}

}  // namespace

bool sameBoardFile(const FileIdentity& recorded, const FileIdentity& now) {
  // Not the device number: see journal.h.
  return recorded.inode == now.inode;
}

std::vector<std::uint32_t> pieceChecksums(std::string_view bytes) {
  std::vector<std::uint32_t> checksums;
  constexpr auto kPiece = static_cast<std::size_t>(kJournalPieceSize);
  checksums.reserve((bytes.size() + kPiece - 1) / kPiece);
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    // Every piece starts a new CRC instead of continuing the last, so a damaged piece spoils its
    // own checksum and no other. 1065 bytes are cut at 0, 512 and 1024, the last piece being 41
    // bytes.
    checksums.push_back(crc32c(bytes.substr(at, kPiece)));
  }
  return checksums;
}

char journalStateByte(JournalState state) {
  switch (state) {
    case JournalState::Unfinished: return kUnfinished;
    case JournalState::Complete: return kComplete;
    case JournalState::Undone: return kUndone;
  }
  // Reached only by a value outside the enum, which is then stored as Unfinished, just as stateOf
  // reads an unknown byte.
  return kUnfinished;
}

// The limits are not checked here: a journal that breaks them is encoded all the same, and
// decodeJournal will refuse it.
std::string encodeJournal(const Journal& journal) {
  Writer body;
  // This order is the format: decodeJournal calls the getters in the same one, and a change here
  // needs its match there and a new format version.
  body.u32(journal.runNumber);
  putRunTime(body, journal.runTime);
  putBoard(body, journal.board);
  putUserFile(body, journal.userFile);
  putLog(body, journal.log);
  putBulletin(body, journal.bulletin);
  putMessageBase(body, journal.messageBase);

  Writer out;
  out.fixed(kMagic);
  out.u16(kFormatVersion);
  out.u8(static_cast<unsigned char>(journalStateByte(journal.state)));
  out.u8(0);
  out.u32(static_cast<std::uint32_t>(body.bytes().size()));
  // Covers the body alone, so the state byte can later be rewritten in place without a new
  // checksum.
  out.u32(crc32c(body.bytes()));
  out.bytes() += body.bytes();
  // bytes() returns a reference, so without the move the whole journal would be copied.
  return std::move(out.bytes());
}

std::optional<std::int64_t> journalBodyLength(std::string_view header) {
  if (header.size() < kHeaderSize || header.substr(0, kMagic.size()) != kMagic ||
      versionOf(header) != kFormatVersion) {
    return std::nullopt;
  }
  // The length is passed on as stored, anything up to 2^32 - 1, and is not compared with
  // kLargestJournal.
  return u32At(header, kLengthOffset);
}

JournalReading decodeJournal(std::string_view bytes) {
  // Past this point there are at least 28 bytes, which the fixed offsets read below rely on.
  if (std::optional<JournalReading> fault = headerFault(bytes)) return std::move(*fault);
  const std::string_view body = bytes.substr(kHeaderSize);
  const std::uint32_t length = u32At(bytes, kLengthOffset);
  const auto torn = [](const char* why) { return faulty(JournalFault::Torn, why, kFormatVersion); };
  const auto outOfLimits = [](std::string why) {
    return faulty(JournalFault::OutOfLimits, std::move(why), kFormatVersion);
  };
  if (length > body.size()) return torn("it is cut short");
  if (length < body.size()) return torn("it runs on past its end");
  // Comes before the limits, so that a damaged file is called torn and OutOfLimits is left for a
  // body that matches its checksum.
  if (u32At(bytes, kChecksumOffset) != crc32c(body)) return torn("its checksum is wrong");
  if (static_cast<std::uint64_t>(bytes.size()) > static_cast<std::uint64_t>(kLargestJournal)) {
    return outOfLimits("it is larger than 4 MiB");
  }
  // The checksum does not cover this byte, so it needs a test of its own.
  if (bytes[kReservedOffset] != 0) return outOfLimits("its header's byte 19 is not 0");

  Reader in(body);
  Journal journal;
  journal.state = stateOf(bytes[static_cast<std::size_t>(kJournalStateOffset)]);
  journal.runNumber = in.u32();
  journal.runTime = getRunTime(in);
  journal.board = getBoard(in);
  journal.userFile = getUserFile(in);
  journal.log = getLog(in);
  journal.bulletin = getBulletin(in);
  journal.messageBase = getMessageBase(in);
  // The checksum cannot tell a body with surplus bytes inside its stated length; only having read
  // every entry can.
  if (in.ok() && !in.atEnd()) in.fail("its body holds bytes after its last entry");
  // Runs even after a failure, when identities may be zeros and seem equal; that does no harm, as
  // the first reason is kept.
  requireDistinctFiles(in, journal);
  // The one place where the body's outcome is decided: a half-read journal is dropped here and
  // only the reason goes back.
  if (!in.ok()) return outOfLimits(in.why());
  JournalReading reading;
  reading.journal = std::move(journal);
  reading.version = kFormatVersion;
  return reading;
}

}  // namespace tierling

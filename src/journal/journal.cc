#include "journal/journal.h"

#include <cstring>
#include <limits>

#include "base/records.h"
#include "journal/checksum.h"

namespace tierling {
namespace {

// The header: the magic, the format version, the state and a zero byte, the
// body's length and its CRC-32. The state is the one byte the checksum leaves out.
constexpr std::string_view kMagic{"TIERLING UNDO\r\n\x1a", 16};
constexpr std::uint16_t kFormatVersion = 1;
constexpr std::size_t kVersionOffset = 16;
constexpr std::size_t kReservedOffset = 19;  // always 0
constexpr std::size_t kLengthOffset = 20;
constexpr std::size_t kChecksumOffset = 24;
constexpr std::size_t kHeaderSize = 28;
static_assert(kJournalStateOffset == kVersionOffset + 2);

constexpr std::size_t kFieldSize = static_cast<std::size_t>(UserRecord::kTextFieldSize);
constexpr std::uint8_t kLevelWritten = 1;

constexpr char kUnfinished = 'U';
constexpr char kComplete = 'C';
constexpr char kUndone = 'X';

// Appends little-endian integers and counted texts.
class Writer {
 public:
  void u8(std::uint32_t value) { bytes_ += static_cast<char>(value & 0xFFu); }
  void u16(std::uint32_t value) {
    u8(value);
    u8(value >> 8);
  }
  void u32(std::uint32_t value) {
    u16(value);
    u16(value >> 16);
  }
  void u64(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    u32(static_cast<std::uint32_t>(bits));
    u32(static_cast<std::uint32_t>(bits >> 32));
  }
  void flag(bool value) { u8(value ? 1 : 0); }
  void fixed(std::string_view field) { bytes_ += field; }
  void text(std::string_view text) {
    u32(static_cast<std::uint32_t>(text.size()));
    bytes_ += text;
  }

  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Takes the body apart; the first thing that does not fit makes it torn.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == bytes_.size(); }
  void fail() { ok_ = false; }

  std::uint32_t u8() {
    if (!take(1)) return 0;
    return static_cast<unsigned char>(bytes_[at_ - 1]);
  }
  std::uint32_t u16() {
    const std::uint32_t low = u8();
    return low | (u8() << 8);
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (u16() << 16);
  }
  std::int64_t u64() {
    const std::uint64_t low = u32();
    const std::uint64_t bits = low | (std::uint64_t{u32()} << 32);
    if (bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail();
    return static_cast<std::int64_t>(bits);
  }
  bool flag() {
    const std::uint32_t value = u8();
    if (value > 1) fail();
    return value == 1;
  }
  std::string fixed(std::size_t size) {
    if (!take(size)) return {};
    return std::string(bytes_.substr(at_ - size, size));
  }
  std::string text() { return fixed(u32()); }
  // A count of entries of at least `entrySize` bytes each, no more than fit.
  std::size_t count(std::size_t entrySize) {
    const std::size_t value = u32();
    if (value > (bytes_.size() - at_) / entrySize) fail();
    return ok_ ? value : 0;
  }

 private:
  bool take(std::size_t size) {
    if (!ok_ || size > bytes_.size() - at_) {
      ok_ = false;
      return false;
    }
    at_ += size;
    return true;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

void putRunTime(Writer& out, const ClockReading& time) {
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
  return time;
}

void putUserFile(Writer& out, const JournalUserFile& userFile) {
  out.text(userFile.hostPath);
  out.u32(static_cast<std::uint32_t>(userFile.users.size()));
  for (const JournalUser& user : userFile.users) {
    out.u32(static_cast<std::uint32_t>(user.record));
    out.u8(user.levelWritten ? kLevelWritten : 0);
    out.u8(static_cast<unsigned char>(user.oldLevel));
    out.u8(static_cast<unsigned char>(user.newLevel));
    out.fixed(user.nameField);
    out.fixed(user.oldTitle);
    out.fixed(user.newTitle);
  }
}

constexpr std::size_t kUserEntrySize = 4 + 3 + 3 * kFieldSize;

JournalUserFile getUserFile(Reader& in) {
  JournalUserFile userFile;
  userFile.hostPath = in.text();
  const std::size_t count = in.count(kUserEntrySize);
  for (std::size_t k = 0; k < count && in.ok(); ++k) {
    JournalUser user;
    user.record = static_cast<std::int32_t>(in.u32());
    const std::uint32_t flags = in.u8();
    if (flags > kLevelWritten) in.fail();
    user.levelWritten = flags == kLevelWritten;
    user.oldLevel = static_cast<char>(in.u8());
    user.newLevel = static_cast<char>(in.u8());
    user.nameField = in.fixed(kFieldSize);
    user.oldTitle = in.fixed(kFieldSize);
    user.newTitle = in.fixed(kFieldSize);
    if (user.record < UserRecord::kRecordOne || user.record > UserRecord::kMaxLastUser) in.fail();
    userFile.users.push_back(std::move(user));
  }
  return userFile;
}

void putLog(Writer& out, const JournalLog& log) {
  out.text(log.hostPath);
  out.flag(log.existed);
  out.u64(log.oldLength);
  out.u64(log.blockStart);
  out.text(log.oldTail);
  out.text(log.block);
}

JournalLog getLog(Reader& in) {
  JournalLog log;
  log.hostPath = in.text();
  log.existed = in.flag();
  log.oldLength = in.u64();
  log.blockStart = in.u64();
  log.oldTail = in.text();
  log.block = in.text();
  const bool fits = log.blockStart <= log.oldLength &&
                    static_cast<std::int64_t>(log.oldTail.size()) == log.oldLength - log.blockStart;
  if (!fits || (!log.existed && log.oldLength != 0)) in.fail();
  return log;
}

void putBulletin(Writer& out, const std::optional<JournalBulletin>& bulletin) {
  out.flag(bulletin.has_value());
  if (!bulletin) return;
  out.text(bulletin->hostPath);
  out.flag(bulletin->existed);
  out.text(bulletin->oldContent);
  out.text(bulletin->newContent);
}

std::optional<JournalBulletin> getBulletin(Reader& in) {
  if (!in.flag()) return std::nullopt;
  JournalBulletin bulletin;
  bulletin.hostPath = in.text();
  bulletin.existed = in.flag();
  bulletin.oldContent = in.text();
  bulletin.newContent = in.text();
  if (!bulletin.existed && !bulletin.oldContent.empty()) in.fail();
  return bulletin;
}

void putAppend(Writer& out, const JournalAppend& file) {
  out.text(file.hostPath);
  out.flag(file.existed);
  out.u64(file.oldLength);
  out.u32(file.recordSize);
  out.u32(static_cast<std::uint32_t>(file.recordChecksums.size()));
  for (const std::uint32_t checksum : file.recordChecksums) out.u32(checksum);
}

JournalAppend getAppend(Reader& in) {
  JournalAppend file;
  file.hostPath = in.text();
  file.existed = in.flag();
  file.oldLength = in.u64();
  file.recordSize = in.u32();
  const std::size_t count = in.count(4);
  for (std::size_t k = 0; k < count && in.ok(); ++k) file.recordChecksums.push_back(in.u32());
  if (file.recordSize == 0 || (!file.existed && file.oldLength != 0)) in.fail();
  return file;
}

void putMessageBase(Writer& out, const std::optional<JournalMessageBase>& base) {
  out.flag(base.has_value());
  if (!base) return;
  putAppend(out, base->texts);
  putAppend(out, base->headers);
}

std::optional<JournalMessageBase> getMessageBase(Reader& in) {
  if (!in.flag()) return std::nullopt;
  JournalMessageBase base;
  base.texts = getAppend(in);
  base.headers = getAppend(in);
  return base;
}

JournalState stateOf(char byte) {
  switch (byte) {
    case kComplete: return JournalState::Complete;
    case kUndone: return JournalState::Undone;
    default: return JournalState::Unfinished;
  }
}

std::uint32_t u32At(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t k = 4; k-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + k]);
  }
  return value;
}

JournalReading torn(std::string fault) { return {std::nullopt, std::move(fault)}; }

}  // namespace

char journalStateByte(JournalState state) {
  switch (state) {
    case JournalState::Unfinished: return kUnfinished;
    case JournalState::Complete: return kComplete;
    case JournalState::Undone: return kUndone;
  }
  return kUnfinished;
}

std::string encodeJournal(const Journal& journal) {
  Writer body;
  putRunTime(body, journal.runTime);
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
  out.u32(crc32(body.bytes()));
  out.bytes() += body.bytes();
  return std::move(out.bytes());
}

JournalReading decodeJournal(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return torn("it is shorter than its header");
  if (bytes.substr(0, kMagic.size()) != kMagic) return torn("it is not an undo journal");
  Reader header(bytes.substr(kVersionOffset, 2));
  const std::uint32_t version = header.u16();
  if (version != kFormatVersion) {
    return torn("it is of format version " + std::to_string(version) + ", not " +
                std::to_string(kFormatVersion));
  }
  if (bytes[kReservedOffset] != 0) return torn("its header is damaged");
  const std::string_view body = bytes.substr(kHeaderSize);
  const std::uint32_t length = u32At(bytes, kLengthOffset);
  if (length > body.size()) return torn("it is cut short");
  if (length < body.size()) return torn("it runs on past its end");
  if (u32At(bytes, kChecksumOffset) != crc32(body)) return torn("its checksum is wrong");

  Reader in(body);
  Journal journal;
  journal.state = stateOf(bytes[static_cast<std::size_t>(kJournalStateOffset)]);
  journal.runTime = getRunTime(in);
  journal.userFile = getUserFile(in);
  journal.log = getLog(in);
  journal.bulletin = getBulletin(in);
  journal.messageBase = getMessageBase(in);
  if (!in.ok() || !in.atEnd()) return torn("its body does not hold what a journal holds");
  return {std::move(journal), ""};
}

}  // namespace tierling

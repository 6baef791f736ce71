// Any bytes as TIERLING.UND: the decoder reads them without overflow and
// without allocating for what is not there; a whole journal encodes back to
// its own bytes (the state byte aside). The same bytes are read again with
// their header's length and checksum made to fit, so that the body's own
// rules are reached. For every journal taken, its rollback is planned over
// board files made from the rest of the input (after kNowSeparator; else
// the files as the journal says the run left them): the plan names only the
// journal's files, writes and cuts back only within them, and changes no
// file it does not take.

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_board.h"
#include "journal/checksum.h"
#include "journal/journal.h"
#include "journal/rollback.h"

namespace tierling::testing {
namespace {

// Splits the input: the journal before it, the files now after it.
constexpr std::string_view kNowSeparator{"\xFF\0BOARD NOW\0\xFF", 13};

constexpr std::size_t kHeader = 28;
constexpr std::size_t kStateAt = 18;
constexpr std::string_view kMagic{"TIERLING UNDO\r\n\x1a", 16};

// Takes bytes one at a time from the input's tail, zeros once it runs out.
class Source {
 public:
  explicit Source(std::string_view bytes) : bytes_(bytes) {}

  std::uint8_t byte() {
    if (at_ == bytes_.size()) return 0;
    return static_cast<std::uint8_t>(bytes_[at_++]);
  }
  std::uint64_t u64() {
    std::uint64_t value = 0;
    for (int k = 0; k < 8; ++k) value = value << 8 | byte();
    return value;
  }
  bool empty() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

void putU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
}

// `bytes` with its header's length and checksum made to fit its body.
std::string mended(std::string_view bytes) {
  std::string fitted(bytes);
  const std::string_view body = bytes.substr(kHeader);
  putU32(fitted, 20, static_cast<std::uint32_t>(body.size()));
  putU32(fitted, 24, crc32c(body));
  return fitted;
}

// The window's bytes of the part as the run leaves it, or as it found it,
// as far as the journal tells them (the message base's records are not in
// the journal: they are left zero).
std::string contentOf(const Journal& journal, BoardPart part, bool asLeft) {
  const FileWindow window = windowOf(journal, part);
  std::string bytes(static_cast<std::size_t>(window.size), '\0');
  const auto lay = [&](std::int64_t at, std::string_view what) {
    const auto from = static_cast<std::size_t>(at - window.from);
    bytes.replace(from, std::min(what.size(), bytes.size() - from), what);
  };
  switch (part) {
    case BoardPart::UserFile:
      for (const JournalUser& user : journal.userFile.users) {
        const std::int64_t start = user.record * kRecord;
        lay(start, user.nameField);
        lay(start + kTitle, asLeft ? user.newTitle : user.oldTitle);
        lay(start + kLevel, std::string(1, asLeft ? user.newLevel : user.oldLevel));
      }
      break;
    case BoardPart::Log:
      lay(journal.log.blockStart, journal.log.oldTail);
      if (asLeft) lay(journal.log.blockStart, journal.log.block);
      break;
    case BoardPart::Bulletin:
      lay(0, journal.bulletin->oldContent);
      if (asLeft) lay(0, journal.bulletin->newContent);
      break;
    case BoardPart::Texts:
    case BoardPart::Headers: break;
  }
  return bytes;
}

// The length the part has when the run leaves it, or when it found it.
std::int64_t lengthOf(const Journal& journal, BoardPart part, bool asLeft) {
  const FileWindow window = windowOf(journal, part);
  switch (part) {
    case BoardPart::UserFile: return window.size;
    case BoardPart::Log: return asLeft ? window.from + window.size : journal.log.oldLength;
    case BoardPart::Bulletin:
      return static_cast<std::int64_t>(asLeft ? journal.bulletin->newContent.size()
                                              : journal.bulletin->oldContent.size());
    case BoardPart::Texts:
    case BoardPart::Headers: return asLeft ? window.from + window.size : window.from;
  }
  return 0;
}

// One file now, as readBoardNow reads it, steered by the source's bytes
// (none: the file as the run left it).
FileNow fileNow(const Journal& journal, BoardPart part, Source& source) {
  const std::uint8_t steer = source.byte();
  const bool asLeft = (steer & 0x20) == 0;
  const RecordedFile recorded = recordedOf(journal, part);
  FileNow now;
  now.exists = (steer & 0x01) == 0 && (recorded.existed || asLeft || (steer & 0x40) != 0);
  if (!now.exists) return now;
  now.link = (steer & 0x02) != 0;
  now.regular = (steer & 0x04) == 0;
  now.identity = recorded.existed ? recorded.identity : FileIdentity{9, 9};
  if ((steer & 0x08) != 0) now.identity.device ^= 1;
  if ((steer & 0x10) != 0) now.identity.inode ^= 1;
  now.length = lengthOf(journal, part, asLeft);
  if ((steer & 0x80) != 0) {
    now.length = static_cast<std::int64_t>(source.u64() >> 2);  // any length below 2^62
    const FileWindow window = windowOf(journal, part);
    if ((steer & 0x40) != 0) now.length %= window.from + window.size + 2;  // near the window
  }
  if (!takesFile(journal, part, now)) return now;
  const FileWindow window = windowOf(journal, part);
  std::string content = contentOf(journal, part, asLeft);
  // A few bytes changed, at places the source picks.
  for (int changes = source.byte() % 4; changes > 0 && !content.empty(); --changes) {
    const std::size_t at = static_cast<std::size_t>(source.u64() % content.size());
    content[at] = static_cast<char>(source.byte());
  }
  const std::int64_t held = std::clamp<std::int64_t>(now.length - window.from, 0, window.size);
  now.bytes = content.substr(0, static_cast<std::size_t>(held));
  return now;
}

BoardNow boardNow(const Journal& journal, std::string_view steering) {
  Source source(steering);
  BoardNow now;
  for (const BoardPart part : kBoardParts) {
    if (dosPathOf(journal, part)) now[part] = fileNow(journal, part, source);
  }
  return now;
}

void checkPlan(const Journal& journal, const BoardNow& now) {
  const RollbackPlan plan = planRollback(journal, now);
  expect(planStaysInside(journal, plan), "the plan stays inside the journal's files");
  for (const FileRepair& repair : plan.files) {
    bool named = false;
    for (const BoardPart part : kBoardParts)
      named = named || dosPathOf(journal, part) == repair.dosPath;
    expect(named, "every repair is of a file the journal names");
    const bool changes = repair.kind == RepairKind::PutBack || repair.kind == RepairKind::Remove;
    expect(!changes || takesFile(journal, repair.part, now[repair.part]),
           "only a file the plan takes is changed");
  }
}

void checkJournal(std::string_view bytes, std::string_view steering) {
  const JournalReading reading = decodeJournal(bytes);
  expect(reading.journal.has_value() == (reading.fault == JournalFault::None),
         "a journal comes with no fault, and only then");
  expect(reading.fault == JournalFault::None || !reading.why.empty(), "a fault says why");
  if (!reading.journal) return;
  const Journal& journal = *reading.journal;
  std::string again = encodeJournal(journal);
  expect(again.size() == bytes.size(), "a journal encodes back to as many bytes");
  again[kStateAt] = bytes[kStateAt];
  expect(again == bytes, "a journal encodes back to its own bytes");
  expect(journalBodyLength(bytes.substr(0, kHeader)) ==
             static_cast<std::int64_t>(bytes.size() - kHeader),
         "the header gives the body's length");

  checkPlan(journal, boardNow(journal, steering));
}

}  // namespace
}  // namespace tierling::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tierling::testing;
  const std::string_view input = asText(data, size);
  const std::size_t split = input.find(kNowSeparator);
  const std::string_view journal = input.substr(0, split);
  const std::string_view steering =
      split == std::string_view::npos ? "" : input.substr(split + kNowSeparator.size());
  checkJournal(journal, steering);
  if (journal.size() >= kHeader && journal.substr(0, kMagic.size()) == kMagic) {
    checkJournal(mended(journal), steering);
  }
  return 0;
}

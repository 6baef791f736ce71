#include "notices/promotion_mail.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "base/user_table.h"
#include "display/display.h"
#include "platform/file_system.h"
#include "text/conversions.h"

namespace tierling {
namespace {

constexpr std::string_view kHeaderTemplate = "hdrsup.dat";
constexpr std::string_view kTextTemplate = "emailsup.dat";
constexpr std::string_view kHeadersPath = "\\msgs\\email.hdr";
constexpr std::string_view kTextsPath = "\\msgs\\email.dat";
// The templates are only read; the message base is written at byte positions.
constexpr OpenMode kTemplateMode = OpenMode::ExistingBytesReadOnly;
constexpr OpenMode kMessageBaseMode = OpenMode::Bytes;

constexpr std::string_view kHeaderFlags{"\0\0\1\0\0", 5};
constexpr std::string_view kGreetingTail = " --";
constexpr std::string_view kRankTail = "|07\"";
constexpr std::string_view kNoNextRank = "NADA ";

// Lays `text`, as a FixedText of `width`, into `record` at 0-based `offset`.
void putField(std::string& record, std::size_t offset, std::string_view text, std::size_t width) {
  overwriteAt(record, static_cast<std::int32_t>(offset + 1), fixedText(text, width));
}

void putByte(std::string& record, std::size_t offset, std::int32_t value) {
  putField(record, offset, std::string(1, charFromByte(value)), 1);
}

// A number as its digits alone, without the sign's blank.
std::string digitsOf(std::int32_t value) { return trimRight(trimLeft(formatInteger(value))); }

// The first `size` bytes of a template in the current directory, zero bytes
// past its end. A missing template stops the run.
std::string readTemplate(std::string_view name, std::size_t size, FileSystem& files) {
  const std::unique_ptr<File> source = files.open(name, kTemplateMode);
  std::string record(size, '\0');
  source->readAt(0, record.data(), record.size());
  source->close();
  return record;
}

void fillHeader(std::string& header, std::int32_t userNumber, const UserRow& user) {
  using H = MessageHeaderRecord;
  putByte(header, H::kUserNumberOffset, userNumber % 256);
  putByte(header, H::kUserNumberOffset + 1, userNumber / 256);
  for (std::size_t offset : H::kNameFieldOffsets) {
    putByte(header, offset, static_cast<std::int32_t>(user.userName.size()));
    putField(header, offset + 1, user.userName, H::kNameWidth);
  }
  putField(header, H::kFlagsOffset, kHeaderFlags, kHeaderFlags.size());
}

// The points still needed for the next rank; "NADA" at the top rank.
std::string pointsText(const UserRow& user, const RankTable& ranks) {
  if (user.rankIndex >= ranks.rankCount()) return std::string(kNoNextRank);
  const std::int32_t needed = std::int32_t{ranks[user.rankIndex + 1].minScore} - user.score;
  return digitsOf(needed);
}

void fillText(std::string& text, const UserRow& user, const RankTable& ranks) {
  using T = MessageTextRecord;
  putField(text, T::kGreetingOffset, user.userName + std::string(kGreetingTail), T::kGreetingWidth);
  putField(text, T::kRankOffset, ranks[user.rankIndex].name + std::string(kRankTail),
           T::kRankWidth);
  putField(text, T::kLevelOffset, digitsOf(user.securityLevel), T::kLevelWidth);
  putField(text, T::kPointsOffset, pointsText(user, ranks), T::kPointsWidth);
}

// Takes one message's two records out of the message base again unless both
// were appended whole. A cut-back that fails itself is passed over: the run
// stops with the error of the append.
class PairGuard {
 public:
  PairGuard(File& texts, std::int64_t textsLength, File& headers, std::int64_t headersLength)
      : texts_(texts),
        textsLength_(textsLength),
        headers_(headers),
        headersLength_(headersLength) {}
  PairGuard(const PairGuard&) = delete;
  PairGuard& operator=(const PairGuard&) = delete;
  ~PairGuard() {
    if (committed_) return;
    cutBackQuietly(texts_, textsLength_);
    cutBackQuietly(headers_, headersLength_);
  }

  void commit() { committed_ = true; }

 private:
  static void cutBackQuietly(File& file, std::int64_t length) noexcept {
    try {
      file.cutBack(length);
    } catch (...) {  // the append's error is the one the run reports
    }
  }

  File& texts_;
  const std::int64_t textsLength_;
  File& headers_;
  const std::int64_t headersLength_;
  bool committed_ = false;
};

// Appends whole message pairs at the ends of the two files, which it tracks
// itself from their lengths at open.
class MessageBaseAppender {
 public:
  explicit MessageBaseAppender(MessageBase& base)
      : base_(base), textsEnd_(base.texts->length()), headersEnd_(base.headers->length()) {}

  void append(const std::string& text, const std::string& header) {
    PairGuard guard(*base_.texts, textsEnd_, *base_.headers, headersEnd_);
    base_.texts->writeAt(textsEnd_, text);
    base_.headers->writeAt(headersEnd_, header);
    guard.commit();
    textsEnd_ += static_cast<std::int64_t>(text.size());
    headersEnd_ += static_cast<std::int64_t>(header.size());
  }

 private:
  MessageBase& base_;
  std::int64_t textsEnd_;
  std::int64_t headersEnd_;
};

MessageBase openMessageBase(const RunSettings& settings, FileSystem& files) {
  MessageBase base;
  base.headers = files.open(settings.systemDir + std::string(kHeadersPath), kMessageBaseMode);
  base.texts = files.open(settings.systemDir + std::string(kTextsPath), kMessageBaseMode);
  return base;
}

}  // namespace

std::vector<OpenPlan> promotionMailOpens(const RunSettings& settings) {
  return {{std::string(kTextTemplate), kTemplateMode},
          {std::string(kHeaderTemplate), kTemplateMode},
          {settings.systemDir + std::string(kHeadersPath), kMessageBaseMode},
          {settings.systemDir + std::string(kTextsPath), kMessageBaseMode}};
}

MessageBase sendPromotionMail(const RunSettings& settings, const RankTable& ranks,
                              const UserTable& users, FileSystem& files, Display& display) {
  display.showStatusLine(StatusLine::Mail);
  std::string text = readTemplate(kTextTemplate, MessageTextRecord::kSize, files);
  std::string header = readTemplate(kHeaderTemplate, MessageHeaderRecord::kSize, files);
  MessageBase base = openMessageBase(settings, files);
  MessageBaseAppender appender(base);
  for (std::int32_t n = UserTable::kFirstUser; n <= users.lastUser(); ++n) {
    const UserRow& user = users[n];
    if (user.updateFlag != 1) continue;
    fillHeader(header, n, user);
    fillText(text, user, ranks);
    appender.append(text, header);
  }
  return base;
}

PromotionMail composePromotionMail(const RankTable& ranks, const UserTable& users,
                                   FileSystem& files) {
  std::string text = readTemplate(kTextTemplate, MessageTextRecord::kSize, files);
  std::string header = readTemplate(kHeaderTemplate, MessageHeaderRecord::kSize, files);
  PromotionMail mail;
  for (std::int32_t n = UserTable::kFirstUser; n <= users.lastUser(); ++n) {
    const UserRow& user = users[n];
    if (user.updateFlag != 1) continue;
    fillHeader(header, n, user);
    fillText(text, user, ranks);
    mail.texts += text;
    mail.headers += header;
  }
  return mail;
}

std::string messageTextsPath(const RunSettings& settings) {
  return settings.systemDir + std::string(kTextsPath);
}

std::string messageHeadersPath(const RunSettings& settings) {
  return settings.systemDir + std::string(kHeadersPath);
}

}  // namespace tierling

#include "notices/promotion_mail.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/run_error.h"
#include "base/settings.h"
#include "base/user_table.h"
#include "display/display.h"
#include "platform/file_system.h"
#include "text/conversions.h"

namespace tierling {
namespace {

using H = MessageHeaderRecord;
using T = MessageTextRecord;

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

// Lays `first` and then `second` into the `width` bytes at `field` as one
// fixed-width text: cut at the width, padded with blanks.
void putText(char* field, std::size_t width, std::string_view first, std::string_view second = {}) {
  const std::size_t fromFirst = std::min(width, first.size());
  const std::size_t fromSecond = std::min(width - fromFirst, second.size());
  std::copy_n(first.data(), fromFirst, field);
  std::copy_n(second.data(), fromSecond, field + fromFirst);
  std::fill_n(field + fromFirst + fromSecond, width - fromFirst - fromSecond, ' ');
}

// A number's integer text without its blanks: the digits, after a minus sign
// when it is negative.
class Digits {
 public:
  explicit Digits(std::int32_t value)
      : size_(static_cast<std::size_t>(
            std::to_chars(buffer_.data(), buffer_.data() + buffer_.size(), value).ptr -
            buffer_.data())) {}

  std::string_view text() const { return {buffer_.data(), size_}; }

 private:
  std::array<char, 11> buffer_{};  // a sign and ten digits
  std::size_t size_;
};

// The first `size` bytes of a template in the current directory, zero bytes
// past its end. A missing template stops the run.
std::string readTemplate(std::string_view name, std::size_t size, FileSystem& files) {
  const std::unique_ptr<File> source = files.open(name, kTemplateMode);
  std::string record(size, '\0');
  source->readAt(0, record.data(), record.size());
  source->close();
  return record;
}

void fillHeader(char* header, std::int32_t userNumber, const UserRow& user) {
  header[H::kUserNumberOffset] = charFromByte(userNumber % 256);
  header[H::kUserNumberOffset + 1] = charFromByte(userNumber / 256);
  const char nameLength = charFromByte(static_cast<std::int32_t>(user.userName.size()));
  for (std::size_t offset : H::kNameFieldOffsets) {
    header[offset] = nameLength;
    putText(header + offset + 1, H::kNameWidth, user.userName);
  }
  std::copy(kHeaderFlags.begin(), kHeaderFlags.end(), header + H::kFlagsOffset);
}

void fillText(char* text, const UserRow& user, const RankTable& ranks) {
  putText(text + T::kGreetingOffset, T::kGreetingWidth, user.userName, kGreetingTail);
  putText(text + T::kRankOffset, T::kRankWidth, ranks[user.rankIndex].name, kRankTail);
  putText(text + T::kLevelOffset, T::kLevelWidth, Digits(user.securityLevel).text());
  // The points still needed for the next rank; "NADA" at the top rank.
  if (user.rankIndex >= ranks.rankCount()) {
    putText(text + T::kPointsOffset, T::kPointsWidth, kNoNextRank);
  } else {
    const std::int32_t needed = std::int32_t{ranks[user.rankIndex + 1].minScore} - user.score;
    putText(text + T::kPointsOffset, T::kPointsWidth, Digits(needed).text());
  }
}

// One message for each flagged user, in record order, each record its
// template with the user's fields laid in.
PromotionMail composeMessages(const UserTable& users, const RankTable& ranks,
                              std::string_view textTemplate, std::string_view headerTemplate) {
  std::size_t count = 0;
  for (std::int32_t n = UserTable::kFirstUser; n <= users.lastUser(); ++n) {
    count += users[n].updateFlag == 1 ? 1 : 0;
  }
  PromotionMail messages(count);
  std::size_t k = 0;
  for (std::int32_t n = UserTable::kFirstUser; n <= users.lastUser(); ++n) {
    const UserRow& user = users[n];
    if (user.updateFlag != 1) continue;
    char* text = messages.text(k);
    char* header = messages.header(k);
    std::copy_n(textTemplate.data(), T::kSize, text);
    std::copy_n(headerTemplate.data(), H::kSize, header);
    fillText(text, user, ranks);
    fillHeader(header, n, user);
    ++k;
  }
  return messages;
}

// The message base's two files with the lengths at which they hold whole
// messages only: their lengths at open, then one message more with each pair
// appended.
class SoundEnds {
 public:
  SoundEnds(MessageBase& base, std::int64_t texts, std::int64_t headers)
      : base_(base), texts_(texts), headers_(headers) {}

  // Cuts both files back to their sound lengths; false if either is left
  // at another length.
  bool putBack() {
    const bool textsBack = cutBack(*base_.texts, texts_);
    const bool headersBack = cutBack(*base_.headers, headers_);
    sound_ = textsBack && headersBack;
    return sound_;
  }

  // Appends one message, text first. False, with the message taken out of
  // both files again, when either record cannot be written whole.
  bool append(std::string_view text, std::string_view header) {
    if (base_.texts->tryWriteAt(texts_, text) || base_.headers->tryWriteAt(headers_, header)) {
      putBack();
      return false;
    }
    texts_ += static_cast<std::int64_t>(text.size());
    headers_ += static_cast<std::int64_t>(header.size());
    return true;
  }

  // Nothing when the files hold whole messages only; else what each holds
  // and the length it should have, for the sysop to put right.
  std::string note(const std::string& textsPath, const std::string& headersPath) const {
    if (sound_) return {};
    return "the message base could not be put back: " +
           lengthNote(textsPath, *base_.texts, texts_) + ", " +
           lengthNote(headersPath, *base_.headers, headers_);
  }

 private:
  // A file already at its sound length is left alone: a cut it does not need
  // might fail where it could do no good (a device, a file opened read-only).
  static bool cutBack(File& file, std::int64_t sound) {
    const std::optional<std::int64_t> length = file.tryLength();
    if (length && *length == sound) return true;
    if (length && *length < sound) return false;  // never lengthened
    return !file.tryCutBack(sound) && file.tryLength() == sound;
  }

  // The file as the failure line names it elsewhere: its DOS path and where
  // it was found.
  static std::string lengthNote(const std::string& path, File& file, std::int64_t sound) {
    const std::optional<std::int64_t> length = file.tryLength();
    return (file.subject().empty() ? path : file.subject()) + " is " +
           (length ? std::to_string(*length) + " bytes long" : std::string("of unknown length")) +
           " and should be " + std::to_string(sound);
  }

  MessageBase& base_;
  std::int64_t texts_;
  std::int64_t headers_;
  bool sound_ = true;
};

// Appends all the messages with one write to email.dat and then one to
// email.hdr. When either write fails or comes up short, both files are cut
// back to their lengths at open and the messages appended one pair at a
// time, keeping every whole pair that fits; then the first failure stops the
// run, its reason followed by a note if the files could not be put back.
void appendMessages(MessageBase& base, const PromotionMail& messages, const std::string& textsPath,
                    const std::string& headersPath) {
  if (messages.count() == 0) return;
  const std::int64_t textsAtOpen = base.texts->length();
  const std::int64_t headersAtOpen = base.headers->length();
  std::optional<FatalError> failure =
      base.texts->tryWriteAt(textsAtOpen, messages.texts(0, messages.count()));
  if (!failure) {
    failure = base.headers->tryWriteAt(headersAtOpen, messages.headers(0, messages.count()));
  }
  if (!failure) return;
  SoundEnds ends(base, textsAtOpen, headersAtOpen);
  if (ends.putBack()) {
    for (std::size_t k = 0; k < messages.count(); ++k) {
      if (!ends.append(messages.texts(k, 1), messages.headers(k, 1))) break;
    }
  }
  FailureDetail detail = failure->detail();
  const std::string note = ends.note(textsPath, headersPath);
  if (!note.empty()) detail.reason += (detail.reason.empty() ? "" : "; ") + note;
  throw FatalError(failure->error(), failure->operation(), std::move(detail));
}

// Opens the message base and appends the messages.
MessageBase appendToMessageBase(const RunSettings& settings, const PromotionMail& mail,
                                FileSystem& files) {
  const std::string headersPath = settings.systemDir + std::string(kHeadersPath);
  const std::string textsPath = settings.systemDir + std::string(kTextsPath);
  MessageBase base;
  base.headers = files.open(headersPath, kMessageBaseMode);
  base.texts = files.open(textsPath, kMessageBaseMode);
  appendMessages(base, mail, textsPath, headersPath);
  base.texts->flush();
  base.headers->flush();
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
  return appendToMessageBase(settings, composePromotionMail(ranks, users, files), files);
}

MessageBase sendComposedMail(const RunSettings& settings, const PromotionMail& mail,
                             FileSystem& files, Display& display) {
  display.showStatusLine(StatusLine::Mail);
  return appendToMessageBase(settings, mail, files);
}

PromotionMail composePromotionMail(const RankTable& ranks, const UserTable& users,
                                   FileSystem& files) {
  const std::string textTemplate = readTemplate(kTextTemplate, T::kSize, files);
  const std::string headerTemplate = readTemplate(kHeaderTemplate, H::kSize, files);
  return composeMessages(users, ranks, textTemplate, headerTemplate);
}

std::string messageTextsPath(const RunSettings& settings) {
  return settings.systemDir + std::string(kTextsPath);
}

std::string messageHeadersPath(const RunSettings& settings) {
  return settings.systemDir + std::string(kHeadersPath);
}

}  // namespace tierling

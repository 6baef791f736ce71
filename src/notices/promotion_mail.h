#ifndef TIERLING_NOTICES_PROMOTION_MAIL_H_
#define TIERLING_NOTICES_PROMOTION_MAIL_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "platform/file_system.h"

namespace tierling {

class Display;
class File;
class FileSystem;
class UserTable;
struct RankTable;
struct RunSettings;

// The board's message base, kept open until the run ends.
struct MessageBase {
  std::unique_ptr<File> headers;  // msgs\email.hdr
  std::unique_ptr<File> texts;    // msgs\email.dat
};

// The opens the e-mail stage makes, in its order: the templates emailsup.dat
// and hdrsup.dat for reading, then msgs\email.hdr and msgs\email.dat under
// systemDir for byte access.
std::vector<OpenPlan> promotionMailOpens(const RunSettings& settings);

// A run's messages, the records of each file back to back: the k-th text
// record and the k-th header record are the same user's message, and users
// follow each other in record order.
class PromotionMail {
 public:
  explicit PromotionMail(std::size_t count)
      : count_(count),
        texts_(std::make_unique_for_overwrite<char[]>(count * MessageTextRecord::kSize)),
        headers_(std::make_unique_for_overwrite<char[]>(count * MessageHeaderRecord::kSize)) {}

  std::size_t count() const { return count_; }
  char* text(std::size_t k) { return texts_.get() + k * MessageTextRecord::kSize; }
  char* header(std::size_t k) { return headers_.get() + k * MessageHeaderRecord::kSize; }
  // `count` records from record `first` on.
  std::string_view texts(std::size_t first, std::size_t count) const {
    return {texts_.get() + first * MessageTextRecord::kSize, count * MessageTextRecord::kSize};
  }
  std::string_view headers(std::size_t first, std::size_t count) const {
    return {headers_.get() + first * MessageHeaderRecord::kSize,
            count * MessageHeaderRecord::kSize};
  }

 private:
  std::size_t count_;
  std::unique_ptr<char[]> texts_;
  std::unique_ptr<char[]> headers_;
};

// One message for each flagged user, each record its template (read from
// emailsup.dat and hdrsup.dat, which must exist) with the user's fields laid
// in. Writes nothing.
PromotionMail composePromotionMail(const RankTable& ranks, const UserTable& users,
                                   FileSystem& files);

// systemDir + "\msgs\email.dat" and systemDir + "\msgs\email.hdr".
std::string messageTextsPath(const RunSettings& settings);
std::string messageHeadersPath(const RunSettings& settings);

// The e-mail stage: one message for each flagged user, filled in from the
// templates hdrsup.dat and emailsup.dat, both of which must exist, and
// appended to the message base with one write to email.dat and then one to
// email.hdr. Where a write fails, both files go back to their lengths at
// open and the messages are appended pair by pair, as many whole pairs as
// fit, before the run stops; so the k-th text record always belongs to the
// k-th header record, and a kill can part them only between the two writes.
MessageBase sendPromotionMail(const RunSettings& settings, const RankTable& ranks,
                              const UserTable& users, FileSystem& files, Display& display);
// The same with the messages composed already: the status line, then the writes.
MessageBase sendComposedMail(const RunSettings& settings, const PromotionMail& mail,
                             FileSystem& files, Display& display);

}  // namespace tierling

#endif  // TIERLING_NOTICES_PROMOTION_MAIL_H_

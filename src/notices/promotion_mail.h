#ifndef TIERLING_NOTICES_PROMOTION_MAIL_H_
#define TIERLING_NOTICES_PROMOTION_MAIL_H_

#include <cstddef>
#include <memory>
#include <string>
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

// A run's messages: every flagged user's text record and header record, each
// kind back to back, in record order.
struct PromotionMail {
  std::string texts;    // for email.dat
  std::string headers;  // for email.hdr
};

// The messages as the stage makes them from the templates, without writing.
PromotionMail composePromotionMail(const RankTable& ranks, const UserTable& users,
                                   FileSystem& files);

// systemDir + "\msgs\email.dat" and systemDir + "\msgs\email.hdr".
std::string messageTextsPath(const RunSettings& settings);
std::string messageHeadersPath(const RunSettings& settings);

// The e-mail stage: one message for each flagged user, appended to the
// message base from the templates hdrsup.dat and emailsup.dat, both of which
// must exist. A message whose two records cannot both be appended whole is
// taken out of both files again before the run stops, so the k-th text
// record always belongs to the k-th header record.
MessageBase sendPromotionMail(const RunSettings& settings, const RankTable& ranks,
                              const UserTable& users, FileSystem& files, Display& display);

}  // namespace tierling

#endif  // TIERLING_NOTICES_PROMOTION_MAIL_H_

// STUB: to be written.
#include "notices/promotion_mail.h"
#include "platform/file_system.h"
namespace tierling {
MessageBase sendPromotionMail(const RunSettings&, const RankTable&, const UserTable&, FileSystem&, Display&) { return {}; }
}  // namespace tierling

// STUB: to be written.
#include "notices/bulletin.h"
namespace tierling {
std::string bulletinText(const UserRow&, const RankTable&) { return {}; }
void writePromotedBulletin(const RunSettings&, const RankTable&, const UserTable&, FileSystem&, Display&) {}
}  // namespace tierling

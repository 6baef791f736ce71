#ifndef TIERLING_NOTICES_BULLETIN_H_
#define TIERLING_NOTICES_BULLETIN_H_

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tierling {

class Display;
class FileSystem;
class UserTable;
struct RankEntry;
struct RankTable;
struct RunSettings;
struct UserRow;

// The text laid into a user's row of the bulletin: the name (control bytes
// shown as "?"), " was promoted to a " and the rank name without its first
// character; " / " in place of the phrase when that is over 48 characters;
// never more than the 49 bytes the row has room for.
std::string bulletinText(const UserRow& user, const RankTable& ranks);

// The one open the bulletin stage makes: systemDir + "\misc\promoted.ans"
// for byte access, created when missing.
OpenPlan promotedBulletinOpen(const RunSettings& settings);

// The whole bulletin the stage writes: the frame with one row for each
// shown user, and their texts laid into the rows.
std::string promotedBulletin(const RankTable& ranks, const UserTable& users);

// The bulletin stage: rewrites systemDir + "\misc\promoted.ans" with up to
// 15 of the flagged users, composed whole and written with one write over the
// old file from its first byte, which is then cut to the new length.
void writePromotedBulletin(const RunSettings& settings, const RankTable& ranks,
                           const UserTable& users, FileSystem& files, Display& display);
// The same with the bulletin composed already (promotedBulletin).
void writeComposedBulletin(const RunSettings& settings, std::string_view bulletin,
                           FileSystem& files, Display& display);

}  // namespace tierling

#endif  // TIERLING_NOTICES_BULLETIN_H_

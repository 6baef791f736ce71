#ifndef TIERLING_FUZZ_FUZZ_BOARD_H_
#define TIERLING_FUZZ_FUZZ_BOARD_H_

// What the fuzz targets share: a small board in memory, a whole run over it,
// and the checks that every run must pass. A broken check prints what broke
// and aborts, which libFuzzer reports as a crash with the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "display/null_display.h"
#include "testing/record_layout.h"

namespace tierling::testing {

// USERS.DAT's layout as the tests state it (apart from the program's own
// constants, so that a wrong offset there cannot hide itself), in the signed
// sizes the fuzz checks compute file lengths with.
inline constexpr std::int64_t kRecord = UsersDat::kRecord;
inline constexpr std::int64_t kTitle = UsersDat::kTitle;
inline constexpr std::int64_t kTextField = UsersDat::kTextField;
inline constexpr std::int64_t kScore = UsersDat::kScore;
inline constexpr std::int64_t kLevel = UsersDat::kLevel;
inline constexpr std::int32_t kMaxLastUser = UsersDat::kMaxLastUser;

// Prints `what` and aborts unless `holds`.
void expect(bool holds, const char* what);

std::string_view asText(const std::uint8_t* data, std::size_t size);

// A 12-line TIERLING.CFG with three ranks (Novice 10/0, Regular 20/100,
// Elite 50/500), USERS.DAT in BBS\DATA and the system directory BBS.
std::string smallConfiguration();
// The same with `number` as the level and the minimum of Regular.
std::string configurationWithNumber(std::string_view number);
// A USERS.DAT of records 0 to 5 with four made-up users.
std::string smallUserFile();

// The input of a whole run fuzzed in both files: TIERLING.CFG before the first
// separator, USERS.DAT after it; nothing when the input has no separator. The
// separator is long enough not to turn up by chance in a user file.
inline constexpr std::string_view kBoardSeparator{"\xFF\0USERS.DAT\0\xFF", 13};
struct BoardInput {
  std::string_view configuration;
  std::string_view users;
};
std::optional<BoardInput> splitBoardInput(std::string_view data);

// The highest record number of a user file of `length` bytes, worked out
// apart from the program: a trailing piece of 734 bytes or more is a record.
std::int32_t expectedLastUser(std::int64_t length);

// Checks that the update changed at most record 1's title field and, of every
// user record 2 to lastUser, the title field and the security level byte, and
// that the length stayed.
void expectOnlyUpdateFieldsChanged(std::string_view before, std::string_view after);

// Runs the whole program over a board in memory holding `configuration` as
// TIERLING.CFG, `users` as USERS.DAT in the directory that its first line
// names, the system directory its second line names with LOGS, misc and msgs
// under it, and the two templates. Checks what every run must leave behind.
void runWholeBoard(std::string_view configuration, std::string_view users);

}  // namespace tierling::testing

#endif  // TIERLING_FUZZ_FUZZ_BOARD_H_

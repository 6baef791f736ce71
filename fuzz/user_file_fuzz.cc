// Any bytes as USERS.DAT with a fixed three-rank configuration: loading,
// ranking and the update, checked against the file worked out here apart from
// the program (ranks, raises and the title rule), byte for byte. Then a whole
// run over the same board (or, split at the board separator, with both files fuzzed).

#include <cstdint>
#include <string>

#include "base/run_error.h"
#include "config/configuration.h"
#include "fuzz_board.h"
#include "ranking/ranking.h"
#include "testing/memory_file_system.h"
#include "users/user_file.h"

namespace tierling::testing {
namespace {

// Record 1 starts one record length into the file, so its title field lies at that length plus the
// title's offset.
constexpr std::size_t kRecordOneTitle = static_cast<std::size_t>(kRecord + kTitle);
constexpr std::size_t kRecordOneTitleEnd = kRecordOneTitle + static_cast<std::size_t>(kTextField);

struct Rank {
  std::string name;
  int level;
  int minimum;
};
// The ranks of smallConfiguration(), 0 to 3, and its record 1 title.
const Rank kRanks[] = {{"", 0, 0}, {"Novice", 10, 0}, {"Regular", 20, 100}, {"Elite", 50, 500}};
const std::string kRecordOneTitleText = "Sysop";

// The cast keeps bytes from 128 up positive where char is signed: 0xC8 gives 200, not -56.
int byteAt(const std::string& file, std::size_t offset) {
  return static_cast<unsigned char>(file[offset]);
}

std::string titleAt(const std::string& file, std::size_t offset) {
  // A length byte above 37 counts as 37, so the text stays inside its field.
  const std::size_t length = std::min(byteAt(file, offset), 37);
  return file.substr(offset + 1, length);
}

void writeTitle(std::string& file, std::size_t offset, const std::string& title) {
  // Only the length byte and the title's own characters change; the rest of a longer old title
  // stays behind them, so "Elite" replaces 6 bytes.
  file[offset] = static_cast<char>(title.size());
  file.replace(offset + 1, title.size(), title);
}

// USERS.DAT as the update must leave it.
std::string expectedUserFile(std::string file, std::int32_t lastUser) {
  // A file that ends before this title field does keeps its bytes here.
  if (file.size() >= kRecordOneTitleEnd) writeTitle(file, kRecordOneTitle, kRecordOneTitleText);
  for (std::int32_t j = 2; j <= lastUser; ++j) {
    const std::size_t base = static_cast<std::size_t>(j * kRecord);
    // Low byte first and unsigned: 0xF4, 0x01 is 244 + 256 = 500.
    const int score = byteAt(file, base + kScore) + 256 * byteAt(file, base + kScore + 1);
    const int level = byteAt(file, base + kLevel);
    // Tries the highest rank first and stops at Novice at the latest, whose minimum is 0: a score
    // of 99 gives rank 1, 100 gives rank 2, 500 gives rank 3.
    int rank = 3;
    while (kRanks[rank].minimum > score) --rank;
    // A level is never lowered: with 500 points, level 20 becomes 50 and level 60 stays, while the
    // title becomes Elite in both cases.
    const bool raised = kRanks[rank].level > level;
    if (!raised && titleAt(file, base + kTitle) == kRanks[rank].name) continue;
    file[base + kLevel] = static_cast<char>(raised ? kRanks[rank].level : level);
    writeTitle(file, base + kTitle, kRanks[rank].name);
  }
  return file;
}

void checkUserFile(std::string_view bytes) {
  MemoryFileSystem files;
  files.addFile("tierling.cfg", smallConfiguration());
  files.addFile("BBS\\DATA\\USERS.DAT", bytes);
  NullDisplay display;
  const Configuration config = readConfiguration(files, display);
  const std::int32_t lastUser = expectedLastUser(static_cast<std::int64_t>(bytes.size()));
  LoadedUsers loaded;
  // Only the load may refuse the file; a FatalError from the steps after it is not caught here, so
  // it cannot pass for a refusal.
  try {
    loaded = loadUsers(config.settings, files, display);
  } catch (const FatalError& failure) {
    expect(failure.error() == RunError::SubscriptOutOfRange, "loading fails only on the length");
    expect(lastUser < 0 || lastUser > kMaxLastUser, "loading refuses only a bad length");
    expect(files.openFiles() == 0, "a refused user file is closed");
    expect(files.contents("BBS\\DATA\\USERS.DAT") == bytes, "a refused user file is not written");
    return;
  }
  expect(loaded.lastUser == lastUser, "lastUser follows from the length");
  assignRanks(loaded.users, loaded.lastUser, config.ranks);
  applyPromotions(loaded.users, loaded.lastUser, config.ranks);
  flagTitleChanges(loaded.users, loaded.lastUser, config.ranks);
  // No file system is passed here: the update works through what the load left in loaded, and the
  // file must be closed once it returns.
  updateUserFile(loaded, config.ranks, config.settings, display);
  expect(files.openFiles() == 0, "the update closes the user file");
  const std::string& after = files.contents("BBS\\DATA\\USERS.DAT");
  expectOnlyUpdateFieldsChanged(bytes, after);
  expect(after == expectedUserFile(std::string(bytes), lastUser),
         "the update writes the raised levels and the ranks' names");
}

}  // namespace
}  // namespace tierling::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tierling::testing;
  const std::string_view bytes = asText(data, size);
  checkUserFile(bytes);
  if (const auto board = splitBoardInput(bytes)) {
    runWholeBoard(board->configuration, board->users);
  } else {
    runWholeBoard(smallConfiguration(), bytes);
  }
  return 0;
}

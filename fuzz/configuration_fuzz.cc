// The configuration stage over any TIERLING.CFG: it returns or stops with a
// FatalError, and what it returns is what the file's lines say, the lines
// being split here apart from the program. Then a whole run with the file
// (or, split at the board separator, with both TIERLING.CFG and USERS.DAT fuzzed).

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "config/configuration.h"
#include "fuzz_board.h"
#include "testing/memory_file_system.h"
#include "text/conversions.h"

namespace tierling::testing {
namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kEndOfFileMark = 26;
constexpr std::size_t kLongestLine = 32767;
constexpr std::size_t kLongestTitle = 37;

// The file's lines: CR ends a line and takes an LF right after it along; any
// other LF stays in the line, and so does a CR right after such an LF; zero
// bytes are dropped; byte 26 ends the file.
struct Lines {
  std::vector<std::string> lines;
  bool tooLong = false;
};

Lines splitLines(std::string_view bytes) {
  Lines split;
  std::string line;
  bool started = false;
  const auto endLine = [&] {
    split.tooLong = split.tooLong || line.size() > kLongestLine;
    split.lines.push_back(line);
    line.clear();
    started = false;
  };
  for (std::size_t k = 0; k < bytes.size() && bytes[k] != kEndOfFileMark; ++k) {
    started = true;
    const char c = bytes[k];
    if (c == kCarriageReturn) {
      if (k + 1 < bytes.size() && bytes[k + 1] == kLineFeed) ++k;
      endLine();
    } else if (c != '\0') {
      line += c;
      if (c == kLineFeed && k + 1 < bytes.size() && bytes[k + 1] == kCarriageReturn)
        line += bytes[++k];
    }
  }
  if (started) endLine();
  return split;
}

// What reading the file must give: the configuration, or the errors it may stop with.
struct Expected {
  Configuration config;
  std::set<RunError> errors;
};

std::int16_t expectNumber(const std::string& line, std::set<RunError>& errors) {
  try {
    return roundToInt16(parseNumber(line));
  } catch (const FatalError& failure) {
    errors.insert(failure.error());
    return 0;
  }
}

Expected expectedConfiguration(std::string_view bytes) {
  Expected expected;
  const Lines split = splitLines(bytes);
  const std::vector<std::string>& lines = split.lines;
  if (split.tooLong) expected.errors.insert(RunError::IllegalFunctionCall);
  if (lines.size() < 4) {
    expected.errors.insert(RunError::InputPastEndOfFile);
    return expected;
  }
  const std::size_t ranks = lines.size() / 3 - 1;
  Configuration& config = expected.config;
  config.settings = {lines[0], lines[1], lines[3 * ranks + 2]};
  for (std::size_t k = 0; k < ranks; ++k) {
    const std::size_t first = 3 * k + 2;
    config.ranks.entries.push_back({lines[first], expectNumber(lines[first + 1], expected.errors),
                                    expectNumber(lines[first + 2], expected.errors)});
    if (lines[first].size() > kLongestTitle) expected.errors.insert(RunError::IllegalFunctionCall);
  }
  if (config.settings.recordOneTitle.size() > kLongestTitle) {
    expected.errors.insert(RunError::IllegalFunctionCall);
  }
  return expected;
}

bool sameRanks(const RankTable& a, const RankTable& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (std::size_t k = 0; k < a.entries.size(); ++k) {
    const RankEntry& x = a.entries[k];
    const RankEntry& y = b.entries[k];
    if (x.name != y.name || x.securityLevel != y.securityLevel || x.minScore != y.minScore) {
      return false;
    }
  }
  return true;
}

void checkConfiguration(std::string_view bytes) {
  const Expected expected = expectedConfiguration(bytes);
  MemoryFileSystem files;
  files.addFile("TIERLING.CFG", bytes);
  NullDisplay display;
  try {
    const Configuration config = readConfiguration(files, display);
    expect(expected.errors.empty(), "the configuration stage stops where it must");
    expect(config.ranks.rankCount() >= 0, "rankCount is 0 or more");
    const RankEntry& none = config.ranks.entries.at(0);
    expect(none.name.empty() && none.securityLevel == 0 && none.minScore == 0, "rank 0 is no rank");
    for (const RankEntry& rank : config.ranks.entries) {
      expect(rank.name.size() <= kLongestTitle, "a rank name fits a title field");
    }
    expect(config.settings.recordOneTitle.size() <= kLongestTitle,
           "record 1's title fits a title field");
    const RunSettings& want = expected.config.settings;
    expect(config.settings.dataDir == want.dataDir && config.settings.systemDir == want.systemDir &&
               config.settings.recordOneTitle == want.recordOneTitle,
           "the settings are the lines as read");
    expect(sameRanks(config.ranks, expected.config.ranks), "the ranks are the lines as read");
  } catch (const FatalError& failure) {
    expect(expected.errors.count(failure.error()) != 0,
           "the configuration stage stops only with an error the file calls for");
  }
  expect(files.openFiles() == 0, "tierling.cfg is closed when the stage ends");
  expect(files.contents("TIERLING.CFG") == bytes, "tierling.cfg is never written");
}

}  // namespace
}  // namespace tierling::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tierling::testing;
  const std::string_view bytes = asText(data, size);
  checkConfiguration(bytes);
  if (const auto board = splitBoardInput(bytes)) {
    runWholeBoard(board->configuration, board->users);
  } else {
    runWholeBoard(bytes, smallUserFile());
  }
  return 0;
}

#include "config/configuration.h"

#include <memory>

#include "base/records.h"
#include "base/run_error.h"
#include "display/display.h"
#include "platform/file_system.h"
#include "text/conversions.h"

namespace tierling {
namespace {

constexpr char kFileName[] = "tierling.cfg";
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kZeroByte = 0;
constexpr char kEndOfFileMark = 26;

constexpr std::size_t kLinesBeforeRanks = 2;  // dataDir, systemDir
constexpr std::size_t kLinesPerRank = 3;      // name, security level, minimum score
constexpr std::size_t kTitleLines = 1;        // recordOneTitle
constexpr std::size_t kLinesNotCounted = 3;   // the count starts at line 4
// A title field of USERS.DAT holds one length byte and this many characters.
constexpr std::size_t kLongestTitle = UserRecord::kTextFieldSize - 1;

// Walks the bytes of tierling.cfg one line at a time.
class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : bytes_(bytes) {}

  // No byte left, or the next one is the end-of-file mark.
  bool atEnd() const { return pos_ >= bytes_.size() || bytes_[pos_] == kEndOfFileMark; }

  // REQUIRES: !atEnd().
  std::string nextLine() {
    std::string line;
    while (!atEnd()) {
      const char c = bytes_[pos_++];
      if (c == kCarriageReturn) {
        if (peek() == kLineFeed) ++pos_;
        break;
      }
      if (c == kZeroByte) continue;
      append(line, c);
      if (c == kLineFeed && peek() == kCarriageReturn) append(line, bytes_[pos_++]);
    }
    return line;
  }

 private:
  // The next byte of the file; a zero byte at its end.
  char peek() const { return atEnd() ? kZeroByte : bytes_[pos_]; }

  static void append(std::string& line, char c) {
    if (line.size() == kMaxConfigurationLineLength) {
      throw FatalError(RunError::IllegalFunctionCall, Operation::ReadConfigurationLine);
    }
    line.push_back(c);
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

std::size_t countLines(std::string_view bytes) {
  LineReader reader(bytes);
  std::size_t count = 0;
  for (; !reader.atEnd(); ++count) reader.nextLine();
  return count;
}

// One pass: the whole file in one read.
std::string readPass(FileSystem& files) {
  const std::unique_ptr<File> file = files.open(kFileName, OpenMode::ReadLines);
  std::string bytes = file->readAll();
  file->close();
  return bytes;
}

// The first pass: the number of ranks follows from the line count alone.
std::int32_t countRanks(std::string_view bytes) {
  const std::size_t lines = countLines(bytes);
  if (lines <= kLinesNotCounted) {
    throw FatalError(RunError::InputPastEndOfFile, Operation::CountConfigurationLines);
  }
  return rankCountFromLines(lines);
}

std::int16_t configuredNumber(const std::string& line) { return roundToInt16(parseNumber(line)); }

void checkTitleFits(const std::string& title) {
  if (title.size() > kLongestTitle) {
    throw FatalError(RunError::IllegalFunctionCall, Operation::CheckTitleLength);
  }
}

// The second pass: the values, line by line, from the lines it needs.
Configuration readValues(std::string_view bytes, std::int32_t rankCount) {
  const std::size_t ranks = static_cast<std::size_t>(rankCount);
  const std::size_t needed = kLinesBeforeRanks + kLinesPerRank * ranks + kTitleLines;
  const std::vector<std::string> lines = readConfigurationLines(bytes, needed);
  if (lines.size() < needed) {
    throw FatalError(RunError::InputPastEndOfFile, Operation::ReadConfigurationLine);
  }
  Configuration config;
  config.settings.dataDir = lines[0];
  config.settings.systemDir = lines[1];
  config.ranks.entries.reserve(ranks + 1);
  for (std::size_t k = 0; k < ranks; ++k) {
    const std::size_t first = kLinesBeforeRanks + kLinesPerRank * k;
    config.ranks.entries.push_back(
        {lines[first], configuredNumber(lines[first + 1]), configuredNumber(lines[first + 2])});
  }
  config.settings.recordOneTitle = lines[needed - 1];
  return config;
}

// Every title written into USERS.DAT must fit its field.
void checkTitlesFit(const Configuration& config) {
  for (const RankEntry& rank : config.ranks.entries) checkTitleFits(rank.name);
  checkTitleFits(config.settings.recordOneTitle);
}

}  // namespace

std::vector<std::string> readConfigurationLines(std::string_view bytes, std::size_t maxLines) {
  LineReader reader(bytes);
  std::vector<std::string> lines;
  while (lines.size() < maxLines && !reader.atEnd()) lines.push_back(reader.nextLine());
  return lines;
}

std::int32_t rankCountFromLines(std::size_t lines) {
  const auto counted = static_cast<std::int64_t>(lines - kLinesNotCounted);
  return roundToInt32(Extended::quotient(counted - 1, static_cast<std::int64_t>(kLinesPerRank)));
}

Configuration readConfiguration(FileSystem& files, Display& display) {
  display.showStatusLine(StatusLine::Configuration);
  const std::int32_t rankCount = countRanks(readPass(files));
  Configuration config = readValues(readPass(files), rankCount);
  checkTitlesFit(config);
  return config;
}

}  // namespace tierling

#include "config/configuration.h"

#include <memory>

#include "base/records.h"
#include "base/run_error.h"
#include "display/display.h"
#include "platform/file_system.h"
#include "text/code_page_437.h"
#include "text/conversions.h"

namespace tierling {
namespace {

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
// A line shown in a failure's detail is cut after this many characters.
constexpr std::size_t kShownLineLength = 60;

// The line as a failure's detail shows it: one line of UTF-8, cut when long.
std::string shownLine(std::string_view line) {
  if (line.size() <= kShownLineLength) return cp437ToUtf8(line);
  return cp437ToUtf8(line.substr(0, kShownLineLength)) + "...";
}

// Walks the bytes of tierling.cfg one line at a time.
class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : bytes_(bytes) {}

  // No byte left, or the next one is the end-of-file mark.
  bool atEnd() const { return pos_ >= bytes_.size() || bytes_[pos_] == kEndOfFileMark; }

  // REQUIRES: !atEnd().
  std::string nextLine() {
    ++lineNumber_;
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

  void append(std::string& line, char c) const {
    if (line.size() == kMaxConfigurationLineLength) {
      throw FatalError(
          RunError::IllegalFunctionCall, Operation::ReadConfigurationLine,
          {configurationLineName(lineNumber_),
           "longer than " + std::to_string(kMaxConfigurationLineLength) + " characters"});
    }
    line.push_back(c);
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::size_t lineNumber_ = 0;
};

std::size_t countLines(std::string_view bytes) {
  LineReader reader(bytes);
  std::size_t count = 0;
  for (; !reader.atEnd(); ++count) reader.nextLine();
  return count;
}

// The first pass: the number of ranks follows from the line count alone.
std::int32_t countRanks(std::string_view bytes) {
  const std::size_t lines = countLines(bytes);
  if (lines <= kLinesNotCounted) {
    throw FatalError(
        RunError::InputPastEndOfFile, Operation::CountConfigurationLines,
        {kConfigurationName, std::to_string(lines) + (lines == 1 ? " line" : " lines") +
                                 ", and a configuration needs at least " +
                                 std::to_string(kLinesNotCounted + 1)});
  }
  return rankCountFromLines(lines);
}

// The number on line `lineNumber`; a failure of the number rules names the line.
std::int16_t configuredNumber(const std::string& line, std::size_t lineNumber) {
  const FailureSubject subject({configurationLineName(lineNumber), shownLine(line)});
  return roundToInt16(parseNumber(line));
}

void checkTitleFits(const std::string& title, std::size_t lineNumber) {
  if (title.size() > kLongestTitle) {
    throw FatalError(
        RunError::IllegalFunctionCall, Operation::CheckTitleLength,
        {configurationLineName(lineNumber),
         "\"" + shownLine(title) + "\" has " + std::to_string(title.size()) +
             " characters, and a title holds at most " + std::to_string(kLongestTitle)});
  }
}

// The second pass: the values, line by line, from the lines it needs.
Configuration readValues(std::string_view bytes, std::int32_t rankCount) {
  const std::size_t ranks = static_cast<std::size_t>(rankCount);
  const std::size_t needed = kLinesBeforeRanks + kLinesPerRank * ranks + kTitleLines;
  const std::vector<std::string> lines = readConfigurationLines(bytes, needed);
  if (lines.size() < needed) {
    throw FatalError(RunError::InputPastEndOfFile, Operation::ReadConfigurationLine,
                     {kConfigurationName, "the file changed while it was read"});
  }
  Configuration config;
  config.settings.dataDir = lines[0];
  config.settings.systemDir = lines[1];
  config.ranks.entries.reserve(ranks + 1);
  for (std::size_t k = 0; k < ranks; ++k) {
    const std::size_t first = kLinesBeforeRanks + kLinesPerRank * k;
    const auto rank = static_cast<std::int32_t>(k + 1);
    config.ranks.entries.push_back({lines[first],
                                    configuredNumber(lines[first + 1], rankLevelLine(rank)),
                                    configuredNumber(lines[first + 2], rankMinimumLine(rank))});
  }
  config.settings.recordOneTitle = lines[needed - 1];
  return config;
}

// Every title written into USERS.DAT must fit its field.
void checkTitlesFit(const Configuration& config) {
  const RankTable& ranks = config.ranks;
  for (std::int32_t r = 1; r <= ranks.rankCount(); ++r)
    checkTitleFits(ranks[r].name, rankNameLine(r));
  checkTitleFits(config.settings.recordOneTitle, recordOneTitleLine(ranks.rankCount()));
}

}  // namespace

std::string configurationLineName(std::size_t lineNumber) {
  return std::string(kConfigurationName) + " line " + std::to_string(lineNumber);
}

std::vector<std::string> readConfigurationLines(std::string_view bytes, std::size_t maxLines) {
  LineReader reader(bytes);
  std::vector<std::string> lines;
  while (lines.size() < maxLines && !reader.atEnd()) lines.push_back(reader.nextLine());
  return lines;
}

std::string readConfigurationBytes(FileSystem& files) {
  const std::unique_ptr<File> file = files.open(kConfigurationFile, OpenMode::ReadLines);
  const std::int64_t length = file->length();
  if (length > kLargestConfiguration) {
    throw FatalError(RunError::OutOfStringSpace, Operation::FileLength,
                     {file->subject(), "it is " + std::to_string(length) +
                                           " bytes; a configuration holds at most " +
                                           std::to_string(kLargestConfiguration)});
  }
  std::string bytes(static_cast<std::size_t>(length), '\0');
  bytes.resize(file->readAt(0, bytes.data(), bytes.size()));
  file->close();
  return bytes;
}

bool endsLinesInLineFeedAlone(std::string_view bytes) {
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at == 0 || bytes[at - 1] != '\r') return true;
  }
  return false;
}

std::int32_t rankCountFromLines(std::size_t lines) {
  const auto counted = static_cast<std::int64_t>(lines - kLinesNotCounted);
  return roundToInt32(Extended::quotient(counted - 1, static_cast<std::int64_t>(kLinesPerRank)));
}

Configuration readConfiguration(FileSystem& files, Display& display) {
  display.showStatusLine(StatusLine::Configuration);
  // Two passes, each the whole file in one read.
  const std::int32_t rankCount = countRanks(readConfigurationBytes(files));
  Configuration config = readValues(readConfigurationBytes(files), rankCount);
  checkTitlesFit(config);
  return config;
}

}  // namespace tierling

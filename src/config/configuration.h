#ifndef TIERLING_CONFIG_CONFIGURATION_H_
#define TIERLING_CONFIG_CONFIGURATION_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"

namespace tierling {

class Display;
class FileSystem;

// The longest line tierling.cfg may hold.
inline constexpr std::size_t kMaxConfigurationLineLength = 32767;
// The largest tierling.cfg that is read, in bytes (1 MiB). A larger one is
// "Out of string space", told from its length before a byte is read.
inline constexpr std::int64_t kLargestConfiguration = std::int64_t{1} << 20;

// The file in the current directory as the program opens it, and its name as
// the board and the run's messages give it.
inline constexpr char kConfigurationFile[] = "tierling.cfg";
inline constexpr char kConfigurationName[] = "TIERLING.CFG";

// The line numbers, counted from 1, of rank `rank`'s name, level and minimum
// (REQUIRES: rank >= 1), and of record 1's title with `rankCount` ranks.
constexpr std::size_t rankNameLine(std::int32_t rank) { return 3 * static_cast<std::size_t>(rank); }
constexpr std::size_t rankLevelLine(std::int32_t rank) { return rankNameLine(rank) + 1; }
constexpr std::size_t rankMinimumLine(std::int32_t rank) { return rankNameLine(rank) + 2; }
constexpr std::size_t recordOneTitleLine(std::int32_t rankCount) {
  return rankNameLine(rankCount) + 3;
}

// "TIERLING.CFG line 5": what a failure or a warning about that line is about.
std::string configurationLineName(std::size_t lineNumber);

// The lines of tierling.cfg's bytes, at most `maxLines` of them. A CR ends a
// line and takes an LF right after it along; any other LF is kept in the line,
// and so is a CR right after such a kept LF. Zero bytes are dropped, byte 26
// ends the file, and a file ending in a line end has no empty line after it.
// A line longer than kMaxConfigurationLineLength: "Illegal function call".
std::vector<std::string> readConfigurationLines(
    std::string_view bytes, std::size_t maxLines = std::numeric_limits<std::size_t>::max());

// The bytes of tierling.cfg in the current directory, in one read of the
// length the open file has: "Out of string space" (Operation::FileLength)
// when that is more than kLargestConfiguration.
std::string readConfigurationBytes(FileSystem& files);

// Whether `bytes` (a tierling.cfg) holds a line feed with no carriage return
// before it: lines saved with LF alone, which a run reads as one line.
bool endsLinesInLineFeedAlone(std::string_view bytes);

// The number of ranks in a tierling.cfg of `lines` lines: the lines after the
// first three, less one, divided by three and rounded by roundToInt32.
// REQUIRES: lines > 3.
std::int32_t rankCountFromLines(std::size_t lines);

// The configuration stage: shows its status line and reads tierling.cfg from
// the current directory in two passes.
Configuration readConfiguration(FileSystem& files, Display& display);

}  // namespace tierling

#endif  // TIERLING_CONFIG_CONFIGURATION_H_

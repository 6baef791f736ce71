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

// The lines of tierling.cfg's bytes, at most `maxLines` of them. A CR ends a
// line and takes an LF right after it along; any other LF is kept in the line,
// and so is a CR right after such a kept LF. Zero bytes are dropped, byte 26
// ends the file, and a file ending in a line end has no empty line after it.
// A line longer than kMaxConfigurationLineLength: "Illegal function call".
std::vector<std::string> readConfigurationLines(
    std::string_view bytes, std::size_t maxLines = std::numeric_limits<std::size_t>::max());

// The number of ranks in a tierling.cfg of `lines` lines: the lines after the
// first three, less one, divided by three and rounded by roundToInt32.
// REQUIRES: lines > 3.
std::int32_t rankCountFromLines(std::size_t lines);

// The configuration stage: shows its status line and reads tierling.cfg from
// the current directory in two passes.
Configuration readConfiguration(FileSystem& files, Display& display);

}  // namespace tierling

#endif  // TIERLING_CONFIG_CONFIGURATION_H_

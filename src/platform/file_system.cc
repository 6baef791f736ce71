#include "platform/file_system.h"

namespace tierling {

bool modeWrites(OpenMode mode) {
  return mode != OpenMode::ReadLines && mode != OpenMode::ExistingBytesReadOnly;
}

std::string File::readAll() {
  std::string bytes(static_cast<std::size_t>(length()), '\0');
  bytes.resize(readAt(0, bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace tierling

#include "platform/file_system.h"

namespace tierling {
namespace {

// The failure of `action` as a value. The one place below the driver where a
// FatalError is caught: it is handed straight back, never dropped.
template <typename Action>
std::optional<FatalError> failureOf(Action action) {
  try {
    action();
  } catch (const FatalError& failure) {
    return failure;
  }
  return std::nullopt;
}

}  // namespace

bool modeWrites(OpenMode mode) {
  return mode != OpenMode::ReadLines && mode != OpenMode::ExistingBytesReadOnly &&
         mode != OpenMode::OwnRead;
}

std::string File::readAll() {
  std::string bytes(static_cast<std::size_t>(length()), '\0');
  bytes.resize(readAt(0, bytes.data(), bytes.size()));
  return bytes;
}

std::optional<FatalError> File::tryWriteAt(std::int64_t offset, std::string_view bytes) {
  return failureOf([&] { writeAt(offset, bytes); });
}

std::optional<FatalError> File::tryCutBack(std::int64_t length) {
  return failureOf([&] { cutBack(length); });
}

std::optional<std::int64_t> File::tryLength() {
  std::optional<std::int64_t> known;
  failureOf([&] { known = length(); });
  return known;
}

}  // namespace tierling

#ifndef TIERLING_PLATFORM_FILE_SYSTEM_H_
#define TIERLING_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_error.h"

namespace tierling {

// How a file is opened. Paths are DOS-style (see dos_path.h). "Else" means:
// where the system refuses read-write access (EACCES, EPERM, EROFS).
enum class OpenMode {
  ReadLines,              // must exist; read only
  Append,                 // created empty when missing; read and write (writes go where asked)
  WriteText,              // created when missing, emptied when present; write only
  Bytes,                  // created empty when missing; read-write, else write-only, else read-only
  ExistingBytes,          // must exist; read-write, else write-only, else read-only
  ExistingBytesReadOnly,  // must exist; read only; fails as an ExistingBytes open
};

// One open file of the board. Every operation either does all it was asked
// or throws FatalError; nothing is buffered, so nothing is written later.
// A read or write that the open mode did not get access for throws "Path/File
// access error". The destructor closes the file quietly; close() reports a
// failing close and may be called again, doing nothing.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  virtual std::int64_t length() = 0;
  // Reads up to `size` bytes at `offset`; returns how many were read (fewer
  // only at the end of the file).
  virtual std::size_t readAt(std::int64_t offset, char* buffer, std::size_t size) = 0;
  // Writes all of `bytes` at `offset`, or throws ("Disk full" for a short write).
  virtual void writeAt(std::int64_t offset, std::string_view bytes) = 0;
  // Cuts the file back to `length` bytes.
  virtual void cutBack(std::int64_t length) = 0;
  virtual void close() = 0;

  // Convenience: reads the whole file in one go.
  std::string readAll();

  // The same operations with their failure handed back instead of thrown,
  // for a caller that must put the board's files right before the run stops
  // (the caller then throws the first failure itself).
  std::optional<FatalError> tryWriteAt(std::int64_t offset, std::string_view bytes);
  std::optional<FatalError> tryCutBack(std::int64_t length);
  // The length, or nothing where the system cannot tell it.
  std::optional<std::int64_t> tryLength();
};

// The board's files, reached through DOS-style paths. A failing open throws
// FatalError with the mode's Operation (OpenLines ... OpenExistingBytes); a
// directory where a file is expected is "Path/File access error" in every mode
// (a read-only open fstats the new descriptor to find one).
class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  virtual std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode) = 0;
};

}  // namespace tierling

#endif  // TIERLING_PLATFORM_FILE_SYSTEM_H_

/*
 * Wraps another FileSystem so that reading passes through and changing is refused. An open first
 * has its mode narrowed, then the file it yields is wrapped in ReadOnlyFile, so the refusal holds
 * for the file system and for each file it hands out. Refusals are thrown here and never reach the
 * wrapped objects.
 */
#include "platform/read_only_file_system.h"

#include <utility>

#include "base/run_error.h"

namespace tierling {
namespace {

[[noreturn]] void refuse(Operation operation, std::string about) {
  throw FatalError(RunError::PathFileAccessError, operation,
                   {std::move(about), "a read-only view"});
}

// The run's own files stay under the trust checks of the Own modes.
OpenMode readOnlyMode(OpenMode mode) {
  // Modes that could create, empty or write a file leave the switch for the return below:
  // WriteText, for one, becomes ExistingBytesReadOnly. Without a default label, compilers that
  // check enum switches can point out a newly added mode.
  switch (mode) {
    case OpenMode::ReadLines: return OpenMode::ReadLines;
    case OpenMode::OwnRead:
    case OpenMode::OwnWrite:
    case OpenMode::OwnBytes: return OpenMode::OwnRead;
    case OpenMode::Append:
    case OpenMode::WriteText:
    case OpenMode::Bytes:
    case OpenMode::ExistingBytes:
    case OpenMode::ExistingBytesReadOnly: break;
  }
  return OpenMode::ExistingBytesReadOnly;
}

// Forwards reads, length and close; refuses every change.
class ReadOnlyFile final : public File {
 public:
  // The base class is initialised before file_, so subject() is read while `file` still owns the
  // object; the move comes after.
  explicit ReadOnlyFile(std::unique_ptr<File> file)
      : File(file->subject()), file_(std::move(file)) {}

  std::int64_t length() override { return file_->length(); }
  std::size_t readAt(std::int64_t offset, char* buffer, std::size_t size) override {
    return file_->readAt(offset, buffer, size);
  }
  // Refuses without looking at its arguments, so even an empty write throws.
  void writeAt(std::int64_t, std::string_view) override {
    refuse(Operation::WriteBytes, subject());
  }
  void cutBack(std::int64_t) override { refuse(Operation::CutBack, subject()); }
  void flush() override { refuse(Operation::FlushFile, subject()); }
  void close() override { file_->close(); }

 private:
  const std::unique_ptr<File> file_;
};

class ReadOnlyFileSystem final : public FileSystem {
 public:
  explicit ReadOnlyFileSystem(FileSystem& files) : files_(files) {}

  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode) override {
    return std::make_unique<ReadOnlyFile>(files_.open(dosPath, readOnlyMode(mode)));
  }
  std::optional<FileFacts> facts(std::string_view dosPath) override {
    return files_.facts(dosPath);
  }
  FileFacts currentDirectory() override { return files_.currentDirectory(); }
  std::string hostPath(std::string_view dosPath) override { return files_.hostPath(dosPath); }
  void rename(std::string_view fromDosPath, std::string_view) override {
    refuse(Operation::RenameFile, std::string(fromDosPath));
  }
  void remove(std::string_view dosPath) override {
    refuse(Operation::RemoveFile, std::string(dosPath));
  }
  void flushDirectoryOf(std::string_view dosPath) override {
    refuse(Operation::FlushDirectory, std::string(dosPath));
  }

  // Takes no lock: a file another process holds a lock on is refused as a
  // lock would refuse it, and the view holds nothing.
  std::unique_ptr<FileLock> lock(std::string_view dosPath) override {
    // The lock object below is handed out only if this probe returns without throwing.
    files_.probe(dosPath, OpenMode::ExistingBytesReadOnly);
    return std::make_unique<FileLock>();
  }

  // Unlike open, passes the mode on as it was asked for.
  void probe(std::string_view dosPath, OpenMode mode) override { files_.probe(dosPath, mode); }

 private:
  FileSystem& files_;
};

}  // namespace

std::unique_ptr<FileSystem> newReadOnlyFileSystem(FileSystem& files) {
  return std::make_unique<ReadOnlyFileSystem>(files);
}

}  // namespace tierling

#include "platform/read_only_file_system.h"

#include <utility>

#include "base/run_error.h"

namespace tierling {
namespace {

[[noreturn]] void refuse(Operation operation, std::string about) {
  throw FatalError(RunError::PathFileAccessError, operation,
                   {std::move(about), "a read-only view"});
}

OpenMode readOnlyMode(OpenMode mode) {
  return mode == OpenMode::ReadLines ? OpenMode::ReadLines : OpenMode::ExistingBytesReadOnly;
}

// Forwards reads, length and close; refuses every change.
class ReadOnlyFile final : public File {
 public:
  explicit ReadOnlyFile(std::unique_ptr<File> file)
      : File(file->subject()), file_(std::move(file)) {}

  std::int64_t length() override { return file_->length(); }
  std::size_t readAt(std::int64_t offset, char* buffer, std::size_t size) override {
    return file_->readAt(offset, buffer, size);
  }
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
  std::string hostPath(std::string_view dosPath) override { return files_.hostPath(dosPath); }
  std::unique_ptr<File> openHost(std::string_view hostPath, OpenMode mode) override {
    return std::make_unique<ReadOnlyFile>(files_.openHost(hostPath, readOnlyMode(mode)));
  }
  bool hostEntryExists(std::string_view hostPath) override {
    return files_.hostEntryExists(hostPath);
  }
  std::unique_ptr<FileLock> lockHost(std::string_view hostPath) override {
    files_.openHost(hostPath, OpenMode::ExistingBytesReadOnly)->close();
    return std::make_unique<FileLock>();
  }
  void rename(std::string_view from, std::string_view) override {
    refuse(Operation::RenameFile, std::string(from));
  }
  void remove(std::string_view hostPath) override {
    refuse(Operation::RemoveFile, std::string(hostPath));
  }
  void flushDirectoryOf(std::string_view hostPath) override {
    refuse(Operation::FlushDirectory, std::string(hostPath));
  }

  // Takes no lock: a file another process holds a lock on is refused as a
  // lock would refuse it, and the view holds nothing.
  std::unique_ptr<FileLock> lock(std::string_view dosPath) override {
    files_.probe(dosPath, OpenMode::ExistingBytesReadOnly);
    return std::make_unique<FileLock>();
  }

  void probe(std::string_view dosPath, OpenMode mode) override { files_.probe(dosPath, mode); }

 private:
  FileSystem& files_;
};

}  // namespace

std::unique_ptr<FileSystem> newReadOnlyFileSystem(FileSystem& files) {
  return std::make_unique<ReadOnlyFileSystem>(files);
}

}  // namespace tierling

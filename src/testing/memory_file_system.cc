#include "testing/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/run_error.h"
#include "platform/dos_path.h"

namespace tierling::testing {
namespace {

// A write that would make a file longer than this finds the disk full.
constexpr std::int64_t kLargestFile = std::int64_t{64} << 20;

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), foldCase);
  return text;
}

// How each open mode behaves.
struct ModeRule {
  Operation operation;
  bool creates;
  bool truncates;
  bool canRead;
  bool canWrite;
};

ModeRule ruleFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadLines: return {Operation::OpenLines, false, false, true, false};
    case OpenMode::Append: return {Operation::OpenAppend, true, false, true, true};
    case OpenMode::WriteText: return {Operation::OpenWriteText, true, true, false, true};
    case OpenMode::Bytes: return {Operation::OpenBytes, true, false, true, true};
    case OpenMode::ExistingBytes: return {Operation::OpenExistingBytes, false, false, true, true};
    case OpenMode::ExistingBytesReadOnly:
      return {Operation::OpenExistingBytes, false, false, true, false};
  }
  return {Operation::OpenBytes, true, false, true, true};
}

}  // namespace

// One open file: its bytes stay in the file system's map.
class MemoryFile final : public File {
 public:
  MemoryFile(MemoryFileSystem& files, std::string key, std::string& bytes, const ModeRule& rule,
             std::string subject)
      : File(std::move(subject)),
        files_(files),
        key_(std::move(key)),
        bytes_(bytes),
        canRead_(rule.canRead),
        canWrite_(rule.canWrite) {}
  ~MemoryFile() override {
    if (open_) files_.fileClosed(key_);
  }

  std::int64_t length() override {
    check(true, Operation::FileLength);
    return static_cast<std::int64_t>(bytes_.size());
  }

  std::size_t readAt(std::int64_t offset, char* buffer, std::size_t size) override {
    require(canRead_, Operation::ReadBytes);
    check(offset >= 0, Operation::ReadBytes);
    const auto start = static_cast<std::size_t>(offset);
    if (start >= bytes_.size()) return 0;
    const std::size_t count = std::min(size, bytes_.size() - start);
    std::memcpy(buffer, bytes_.data() + start, count);
    return count;
  }

  // A write past the end fills the gap with zero bytes.
  void writeAt(std::int64_t offset, std::string_view bytes) override {
    require(canWrite_, Operation::WriteBytes);
    check(offset >= 0, Operation::WriteBytes);
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (size > kLargestFile || offset > kLargestFile - size) {
      throw FatalError(RunError::DiskFull, Operation::WriteBytes);
    }
    const auto start = static_cast<std::size_t>(offset);
    if (bytes_.size() < start + bytes.size()) bytes_.resize(start + bytes.size(), '\0');
    bytes_.replace(start, bytes.size(), bytes);
    files_.changed("write " + key_ + " " + std::to_string(offset) + " " +
                   std::to_string(bytes.size()));
  }

  void cutBack(std::int64_t length) override {
    require(canWrite_, Operation::CutBack);
    check(length >= 0 && length <= kLargestFile, Operation::CutBack);
    bytes_.resize(static_cast<std::size_t>(length), '\0');
    files_.changed("cut " + key_ + " " + std::to_string(length));
  }

  void flush() override {
    check(true, Operation::FlushFile);
    files_.changed("flush " + key_);
  }

  void close() override {
    if (!open_) return;
    open_ = false;
    files_.fileClosed(key_);
  }

 private:
  // An access the open mode did not get.
  void require(bool granted, Operation operation) const {
    check(true, operation);
    if (!granted) throw FatalError(RunError::PathFileAccessError, operation);
  }
  // A closed file or a bad offset fails as the host's EBADF or EINVAL would.
  void check(bool valid, Operation operation) const {
    if (!open_ || !valid) throw FatalError(RunError::DeviceIoError, operation);
  }

  MemoryFileSystem& files_;
  const std::string key_;
  std::string& bytes_;
  const bool canRead_;
  const bool canWrite_;
  bool open_ = true;
};

// A lock through lock(): the file is this file system's until it goes.
class MemoryLock final : public FileLock {
 public:
  MemoryLock(MemoryFileSystem& files, std::string key) : files_(files), key_(std::move(key)) {
    files_.held_.insert(key_);
  }
  ~MemoryLock() override { files_.held_.erase(files_.held_.find(key_)); }

 private:
  MemoryFileSystem& files_;
  const std::string key_;
};

MemoryFileSystem::MemoryFileSystem() : directories_{"", "/"} {}

MemoryFileSystem::Key MemoryFileSystem::keyOf(std::string_view dosPath, Operation operation) {
  const DosPath path = parseDosPath(dosPath, operation);
  Key key{path.fromRoot ? "/" : "", path.fromRoot ? "/" : ""};
  for (std::size_t k = 0; k < path.components.size(); ++k) {
    if (k + 1 == path.components.size()) key.parent = key.path;
    if (k > 0) key.path += '/';
    key.path += folded(path.components[k]);
  }
  return key;
}

void MemoryFileSystem::addDirectory(std::string_view dosPath) {
  const DosPath path = parseDosPath(dosPath, Operation::OpenBytes);
  std::string key = path.fromRoot ? "/" : "";
  for (std::size_t k = 0; k < path.components.size(); ++k) {
    if (k > 0) key += '/';
    key += folded(path.components[k]);
    directories_.insert(key);
  }
}

void MemoryFileSystem::addFile(std::string_view dosPath, std::string_view bytes) {
  const std::string_view separators = "\\/";
  const std::size_t last = dosPath.find_last_of(separators);
  if (last != std::string_view::npos) addDirectory(dosPath.substr(0, last));
  files_[keyOf(dosPath, Operation::OpenBytes).path] = std::string(bytes);
}

bool MemoryFileSystem::exists(std::string_view dosPath) const {
  const std::string key = keyOf(dosPath, Operation::OpenBytes).path;
  return files_.count(key) != 0 || directories_.count(key) != 0;
}

bool MemoryFileSystem::isFile(std::string_view dosPath) const {
  return files_.count(keyOf(dosPath, Operation::OpenBytes).path) != 0;
}

const std::string& MemoryFileSystem::contents(std::string_view dosPath) const {
  return files_.at(keyOf(dosPath, Operation::OpenBytes).path);
}

bool MemoryFileSystem::checkPath(std::string_view dosPath, const Key& key, Operation operation,
                                 bool creates) const {
  const auto fail = [&](RunError error) {
    throw FatalError(error, operation, {std::string(dosPath), ""});
  };
  if (directories_.count(key.path) != 0) fail(RunError::PathFileAccessError);
  if (directories_.count(key.parent) == 0) fail(RunError::PathNotFound);
  const bool exists = files_.count(key.path) != 0;
  if (!exists && !creates) fail(RunError::FileNotFound);
  return exists;
}

bool MemoryFileSystem::lockedByOthers(const Key& key) const {
  return lockedElsewhere_.count(key.path) != 0 && held_.count(key.path) == 0;
}

void MemoryFileSystem::lockElsewhere(std::string_view dosPath) {
  lockedElsewhere_.insert(keyOf(dosPath, Operation::OpenBytes).path);
}

std::unique_ptr<FileLock> MemoryFileSystem::lock(std::string_view dosPath) {
  return lockKey(dosPath, keyOf(dosPath, Operation::OpenExistingBytes));
}

std::unique_ptr<FileLock> MemoryFileSystem::lockHost(std::string_view hostPath) {
  return lockKey(hostPath, keyOfHost(hostPath));
}

std::unique_ptr<FileLock> MemoryFileSystem::lockKey(std::string_view name, const Key& key) {
  checkPath(name, key, Operation::OpenExistingBytes, false);
  if (lockedByOthers(key)) {
    throw FatalError(RunError::PermissionDenied, Operation::OpenExistingBytes,
                     {std::string(name), "in use"});
  }
  return std::make_unique<MemoryLock>(*this, key.path);
}

void MemoryFileSystem::probe(std::string_view dosPath, OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  const Key key = keyOf(dosPath, rule.operation);
  const bool exists = checkPath(dosPath, key, rule.operation, rule.creates);
  if (exists && mode != OpenMode::ReadLines && lockedByOthers(key)) {
    throw FatalError(RunError::PermissionDenied, rule.operation, {std::string(dosPath), "in use"});
  }
}

std::unique_ptr<File> MemoryFileSystem::open(std::string_view dosPath, OpenMode mode) {
  return openKey(dosPath, keyOf(dosPath, ruleFor(mode).operation), mode);
}

std::unique_ptr<File> MemoryFileSystem::openHost(std::string_view hostPath, OpenMode mode) {
  return openKey(hostPath, keyOfHost(hostPath), mode);
}

// `name` is what a failure names: the DOS path, or the host path.
std::unique_ptr<File> MemoryFileSystem::openKey(std::string_view name, const Key& key,
                                                OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  checkPath(name, key, rule.operation, rule.creates);
  if (modeWrites(mode) && lockedByOthers(key)) {
    throw FatalError(RunError::PermissionDenied, rule.operation, {std::string(name), "in use"});
  }
  auto found = files_.find(key.path);
  if (found == files_.end()) {
    found = files_.emplace(key.path, std::string()).first;
    changed("create " + key.path);
  } else if (rule.truncates) {
    found->second.clear();
    changed("empty " + key.path);
  }
  auto file = std::make_unique<MemoryFile>(*this, key.path, found->second, rule, std::string(name));
  fileOpened(key.path);
  return file;
}

std::string MemoryFileSystem::hostPath(std::string_view dosPath) {
  const Key key = keyOf(dosPath, Operation::ResolvePath);
  if (directories_.count(key.parent) == 0) {
    throw FatalError(RunError::PathNotFound, Operation::ResolvePath, {std::string(dosPath), ""});
  }
  return key.path;
}

bool MemoryFileSystem::hostEntryExists(std::string_view hostPath) {
  const std::string key(hostPath);
  return files_.count(key) != 0 || directories_.count(key) != 0;
}

void MemoryFileSystem::rename(std::string_view fromHostPath, std::string_view toHostPath) {
  const std::string from(fromHostPath), to(toHostPath);
  const auto found = files_.find(from);
  if (found == files_.end()) {
    throw FatalError(RunError::FileNotFound, Operation::RenameFile, {from, ""});
  }
  refuseIfOpen(from, Operation::RenameFile);
  refuseIfOpen(to, Operation::RenameFile);
  if (directories_.count(keyOfHost(to).parent) == 0 || directories_.count(to) != 0) {
    throw FatalError(RunError::PathFileAccessError, Operation::RenameFile, {to, ""});
  }
  std::string bytes = std::move(found->second);
  files_.erase(found);
  files_[to] = std::move(bytes);
  changed("rename " + from + " " + to);
}

void MemoryFileSystem::remove(std::string_view hostPath) {
  const std::string key(hostPath);
  const auto found = files_.find(key);
  if (found == files_.end()) {
    throw FatalError(RunError::FileNotFound, Operation::RemoveFile, {key, ""});
  }
  refuseIfOpen(key, Operation::RemoveFile);
  files_.erase(found);
  changed("remove " + key);
}

void MemoryFileSystem::flushDirectoryOf(std::string_view hostPath) {
  const std::string directory = keyOfHost(hostPath).parent;
  if (directories_.count(directory) == 0) {
    throw FatalError(RunError::PathNotFound, Operation::FlushDirectory, {directory, ""});
  }
  changed("flush-dir " + directory);
}

// "/" alone for the root's files, "" for the current directory's.
MemoryFileSystem::Key MemoryFileSystem::keyOfHost(std::string_view hostPath) {
  const std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string_view::npos) return {std::string(hostPath), ""};
  return {std::string(hostPath), std::string(hostPath.substr(0, slash == 0 ? 1 : slash))};
}

void MemoryFileSystem::refuseIfOpen(const std::string& key, Operation operation) const {
  const auto found = openCounts_.find(key);
  if (found != openCounts_.end() && found->second > 0) {
    throw FatalError(RunError::PermissionDenied, operation, {key, "open"});
  }
}

void MemoryFileSystem::changed(std::string change) {
  changes_.push_back(std::move(change));
  if (changes_.size() == keepAfter_) kept_ = files_;
}

void MemoryFileSystem::fileOpened(const std::string& key) {
  ++opens_;
  ++openFiles_;
  ++openCounts_[key];
  mostOpenAtOnce_ = std::max(mostOpenAtOnce_, openFiles_);
}

void MemoryFileSystem::fileClosed(const std::string& key) {
  --openFiles_;
  --openCounts_[key];
}

}  // namespace tierling::testing

/*
 * An in-memory file system with DOS paths, built to let tests set up a board, watch what is done
 * to it and provoke refusals. keyOf turns a path into a folded key, and the maps of bytes,
 * identities, marks and locks all go by that key. probe, open and lock pass through checkPath,
 * which also compares a file with the identity first seen at its name. An opened MemoryFile works
 * directly on the bytes in the map and reports back through changed and fileClosed, which keep the
 * list of changes and the counts of open files.
 */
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

// Bytes other than the ASCII capitals stay as they are, whatever the host's locale.
char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), foldCase);
  return text;
}

// The reasons an open gives where the file at a name is not the one first seen there.
constexpr char kReplaced[] = "the file was replaced since it was looked up";
// Used where a mode that creates would otherwise quietly make a new file in place of the one seen.
constexpr char kRemoved[] = "the file was removed since it was looked up";

// How each open mode behaves.
struct ModeRule {
  // The operation that errors from checking or opening in this mode name.
  Operation operation;
  bool creates;
  bool truncates;
  bool canRead;
  bool canWrite;
  bool own;  // the run's own file: a link or a file it may not trust is refused
};

// The flags stand in the order creates, truncates, canRead, canWrite, own. Append, for one, makes
// a missing file, keeps the bytes of an existing one, and may read as well as write.
ModeRule ruleFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadLines: return {Operation::OpenLines, false, false, true, false, false};
    case OpenMode::Append: return {Operation::OpenAppend, true, false, true, true, false};
    case OpenMode::WriteText: return {Operation::OpenWriteText, true, true, false, true, false};
    case OpenMode::Bytes: return {Operation::OpenBytes, true, false, true, true, false};
    case OpenMode::ExistingBytes:
      return {Operation::OpenExistingBytes, false, false, true, true, false};
    case OpenMode::ExistingBytesReadOnly:
      return {Operation::OpenExistingBytes, false, false, true, false, false};
    case OpenMode::OwnRead: return {Operation::OpenExistingBytes, false, false, true, false, true};
    case OpenMode::OwnWrite: return {Operation::OpenWriteText, true, true, true, true, true};
    case OpenMode::OwnBytes: return {Operation::OpenExistingBytes, false, false, true, true, true};
  }
  // A mode that no case names gets the rule of Bytes.
  return {Operation::OpenBytes, true, false, true, true, false};
}

}  // namespace

// One open file: its bytes stay in the file system's map.
class MemoryFile final : public File {
 public:
  // `bytes` refers to the entry in files_, so that entry must not go while the file is open; this
  // is why rename and remove refuse open files. Two opens of one file share its bytes, and a write
  // through one shows at once in the other.
  MemoryFile(MemoryFileSystem& files, std::string key, std::string& bytes, const ModeRule& rule,
             std::string subject)
      : File(std::move(subject)),
        files_(files),
        key_(std::move(key)),
        bytes_(bytes),
        canRead_(rule.canRead),
        canWrite_(rule.canWrite) {}
  ~MemoryFile() override {
    // After close() the file is no longer counted, so the count drops once for each open. The file
    // system must outlive its files.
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
    // Reading at or past the end gives 0 bytes, not an error. In a file of 10 bytes, asking for 5
    // at offset 8 gives 2.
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
    // Compared by subtraction so that offset + size cannot overflow, with size tested first so
    // that the difference is not negative. The limit is 67108864: 4 bytes at 67108860 fit, 5 do
    // not.
    if (size > kLargestFile || offset > kLargestFile - size) {
      throw FatalError(RunError::DiskFull, Operation::WriteBytes);
    }
    const auto start = static_cast<std::size_t>(offset);
    // The string must reach past the write first, since replace would throw on a start beyond the
    // end. Writing 2 bytes at 5 into a file of 3 makes it 7 long, with zeros at 3 and 4.
    if (bytes_.size() < start + bytes.size()) bytes_.resize(start + bytes.size(), '\0');
    bytes_.replace(start, bytes.size(), bytes);
    // Reported after the bytes are in place, because changed may copy all files as they stand.
    files_.changed("write " + key_ + " " + std::to_string(offset) + " " +
                   std::to_string(bytes.size()));
  }

  void cutBack(std::int64_t length) override {
    require(canWrite_, Operation::CutBack);
    check(length >= 0 && length <= kLargestFile, Operation::CutBack);
    // A length past the end grows the file with zero bytes instead of cutting it.
    bytes_.resize(static_cast<std::size_t>(length), '\0');
    files_.changed("cut " + key_ + " " + std::to_string(length));
  }

  void flush() override {
    // Needs no right to write, just an open file. The bytes are already in the map, so the entry
    // in the change list is the whole effect.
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
    // A closed file is reported first, as DeviceIoError, even if the mode lacks the right too.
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
  // Erasing by iterator takes out a single entry, not every one equal to the key. The file system
  // must outlive the lock.
  ~MemoryLock() override { files_.held_.erase(files_.held_.find(key_)); }

 private:
  MemoryFileSystem& files_;
  const std::string key_;
};

// The current directory has the key "" and the root "/", and both are there from the start. Keys
// from the root begin with a slash and the others do not, so a file reached from the root and one
// reached from the current directory are never the same file here.
MemoryFileSystem::MemoryFileSystem()
    : inodes_{{"", kCurrentDirectory.inode}, {"/", kCurrentDirectory.inode + 1}},
      directories_{"", "/"} {}

// "." names the directory it stands in.
MemoryFileSystem::Key MemoryFileSystem::keyOf(std::string_view dosPath, Operation operation) {
  // "BBS\Data\USERS.DAT" gives the path "bbs/data/users.dat" and the parent "bbs/data". "\LOGS"
  // gives "/logs" and "/", with no second slash after the top. "." alone gives the top as both
  // path and parent.
  const DosPath path = parseDosPath(dosPath, operation);
  const std::string top = path.fromRoot ? "/" : "";
  Key key{top, top};
  for (const std::string& component : path.components) {
    if (component == ".") continue;
    key.parent = key.path;
    if (key.path != top) key.path += '/';
    key.path += folded(component);
  }
  return key;
}

FileIdentity MemoryFileSystem::identityOfKey(const std::string& key) const {
  // at() throws for a key without an identity, so the name must be known to be there.
  return {kDevice, inodes_.at(key)};
}

void MemoryFileSystem::addDirectory(std::string_view dosPath) {
  const DosPath path = parseDosPath(dosPath, Operation::OpenBytes);
  const std::string top = path.fromRoot ? "/" : "";
  std::string key = top;
  for (const std::string& component : path.components) {
    if (component == ".") continue;
    if (key != top) key += '/';
    key += folded(component);
    // A directory that is already there keeps its identity: "bbs\misc" after "bbs\data" makes just
    // "bbs/misc".
    if (directories_.insert(key).second) inodes_[key] = madeNow();
  }
}

void MemoryFileSystem::addFile(std::string_view dosPath, std::string_view bytes) {
  const std::string_view separators = "\\/";
  const std::size_t last = dosPath.find_last_of(separators);
  if (last != std::string_view::npos) addDirectory(dosPath.substr(0, last));
  const std::string key = keyOf(dosPath, Operation::OpenBytes).path;
  files_[key] = std::string(bytes);
  // New bytes at an existing name keep the identity, as a rewrite in place would; replaceFile is
  // for a different file at the same name. Neither adds to the list of changes.
  if (inodes_.count(key) == 0) inodes_[key] = madeNow();
}

void MemoryFileSystem::replaceFile(std::string_view dosPath, std::string_view bytes) {
  addFile(dosPath, bytes);
  // If the name was seen before, the new identity makes the next checkPath refuse it as replaced.
  inodes_[keyOf(dosPath, Operation::OpenBytes).path] = madeNow();
}

void MemoryFileSystem::addFifo(std::string_view dosPath) {
  // Makes no directories, unlike addFile. Where the parent is missing, checkPath reports
  // PathNotFound before it gets to the FIFO.
  const std::string key = keyOf(dosPath, Operation::OpenBytes).path;
  files_.erase(key);
  fifos_.insert(key);
  inodes_[key] = madeNow();
}

void MemoryFileSystem::markLink(std::string_view dosPath, std::string reason) {
  // The link's own inode is what facts reports when nothing else is at the name, that is, for a
  // link to nowhere.
  marks_[keyOf(dosPath, Operation::OpenBytes).path] = Mark{std::move(reason), true, madeNow()};
}

void MemoryFileSystem::markUntrusted(std::string_view dosPath, std::string reason) {
  // The inode of 0 goes unread, since facts looks at it for links only.
  marks_[keyOf(dosPath, Operation::OpenBytes).path] = Mark{std::move(reason), false, 0};
}

bool MemoryFileSystem::exists(std::string_view dosPath) const {
  const std::string key = keyOf(dosPath, Operation::OpenBytes).path;
  // A mark alone does not count, so a link to nowhere does not exist by this test.
  return files_.count(key) != 0 || directories_.count(key) != 0 || fifos_.count(key) != 0;
}

bool MemoryFileSystem::isFile(std::string_view dosPath) const {
  return files_.count(keyOf(dosPath, Operation::OpenBytes).path) != 0;
}

const std::string& MemoryFileSystem::contents(std::string_view dosPath) const {
  return files_.at(keyOf(dosPath, Operation::OpenBytes).path);
}

FileIdentity MemoryFileSystem::identity(std::string_view dosPath) const {
  return identityOfKey(keyOf(dosPath, Operation::OpenBytes).path);
}

void MemoryFileSystem::replaceFiles(Files files) {
  // Names in both sets keep their identity, dropped names lose theirs and new names get one. This
  // has to come before files_ is overwritten. No file may be open, as a MemoryFile refers to an
  // entry of the old map.
  for (const auto& [key, bytes] : files_) {
    if (files.count(key) == 0) inodes_.erase(key);
  }
  for (const auto& [key, bytes] : files) {
    if (inodes_.count(key) == 0) inodes_[key] = madeNow();
  }
  files_ = std::move(files);
}

// Throws if `mode` could not open the file, and otherwise tells whether it is there; false is
// possible only for a mode that creates. `fail` does not return, so the first test that applies
// decides the error.
bool MemoryFileSystem::checkPath(std::string_view dosPath, const Key& key, OpenMode mode) const {
  const ModeRule rule = ruleFor(mode);
  const auto fail = [&](RunError error, std::string reason = {}) {
    throw FatalError(error, rule.operation, {std::string(dosPath), std::move(reason)});
  };
  if (directories_.count(key.path) != 0) fail(RunError::PathFileAccessError);
  if (directories_.count(key.parent) == 0) fail(RunError::PathNotFound);
  if (fifos_.count(key.path) != 0) fail(RunError::PathFileAccessError, "a FIFO, not a file");
  const auto mark = marks_.find(key.path);
  // Marks matter to the run's own files alone; the other modes open a marked file like any other.
  if (rule.own && mark != marks_.end()) fail(RunError::PermissionDenied, mark->second.reason);
  const bool exists = files_.count(key.path) != 0;
  const auto seen = seen_.find(key.path);
  if (seen != seen_.end()) {
    // For example, facts sees a file, replaceFile then gives the name a new identity, and the next
    // open is refused. A seen file that is gone is refused for a mode that would create it; other
    // modes fall through to FileNotFound.
    if (exists && identityOfKey(key.path) != seen->second) {
      fail(RunError::PermissionDenied, kReplaced);
    }
    if (!exists && rule.creates) fail(RunError::PermissionDenied, kRemoved);
  }
  if (!exists && !rule.creates) fail(RunError::FileNotFound);
  return exists;
}

// emplace keeps an entry that is already there, so later checks compare with the first identity
// seen until rename or remove forgets it.
void MemoryFileSystem::see(const std::string& key) { seen_.emplace(key, identityOfKey(key)); }

bool MemoryFileSystem::lockedByOthers(const Key& key) const {
  // A lock held through lock() wins, so a lockElsewhere that comes after it does not shut out this
  // file system.
  return lockedElsewhere_.count(key.path) != 0 && held_.count(key.path) == 0;
}

void MemoryFileSystem::lockElsewhere(std::string_view dosPath) {
  lockedElsewhere_.insert(keyOf(dosPath, Operation::OpenBytes).path);
}

std::unique_ptr<FileLock> MemoryFileSystem::lock(std::string_view dosPath) {
  const Key key = keyOf(dosPath, Operation::OpenExistingBytes);
  // This mode does not create, so a missing file throws here and see finds an identity below.
  checkPath(dosPath, key, OpenMode::ExistingBytes);
  if (lockedByOthers(key)) {
    throw FatalError(RunError::PermissionDenied, Operation::OpenExistingBytes,
                     {std::string(dosPath), "in use"});
  }
  see(key.path);
  return std::make_unique<MemoryLock>(*this, key.path);
}

void MemoryFileSystem::probe(std::string_view dosPath, OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  const Key key = keyOf(dosPath, rule.operation);
  // A missing file that the mode would create passes. There is no identity to remember, and probe
  // does not make the file.
  if (!checkPath(dosPath, key, mode)) return;
  // ReadLines is the one mode that passes on a file locked elsewhere.
  if (mode != OpenMode::ReadLines && lockedByOthers(key)) {
    throw FatalError(RunError::PermissionDenied, rule.operation, {std::string(dosPath), "in use"});
  }
  see(key.path);
}

std::unique_ptr<File> MemoryFileSystem::open(std::string_view dosPath, OpenMode mode) {
  const ModeRule rule = ruleFor(mode);
  const Key key = keyOf(dosPath, rule.operation);
  // All refusals come before the file is created or emptied, so a refused open changes nothing.
  checkPath(dosPath, key, mode);
  if (modeWrites(mode) && lockedByOthers(key)) {
    throw FatalError(RunError::PermissionDenied, rule.operation, {std::string(dosPath), "in use"});
  }
  auto found = files_.find(key.path);
  // checkPath has thrown for a missing file unless the mode creates, so making one is right here.
  if (found == files_.end()) {
    found = files_.emplace(key.path, std::string()).first;
    inodes_[key.path] = madeNow();
    changed("create " + key.path);
  } else if (rule.truncates) {
    // Emptying keeps the identity, so a file seen earlier still matches.
    found->second.clear();
    changed("empty " + key.path);
  }
  // Comes after creation, so a new file's identity is remembered too.
  see(key.path);
  auto file =
      std::make_unique<MemoryFile>(*this, key.path, found->second, rule, std::string(dosPath));
  fileOpened(key.path);
  return file;
}

std::optional<FileFacts> MemoryFileSystem::facts(std::string_view dosPath) {
  const Key key = keyOf(dosPath, Operation::ResolvePath);
  if (directories_.count(key.path) != 0) {
    return FileFacts{FileKind::Directory, false, identityOfKey(key.path), 0};
  }
  if (directories_.count(key.parent) == 0) {
    // A missing directory throws, while a missing name in a directory that is there gives nullopt
    // at the end.
    throw FatalError(RunError::PathNotFound, Operation::ResolvePath, {std::string(dosPath), ""});
  }
  const auto mark = marks_.find(key.path);
  const bool link = mark != marks_.end() && mark->second.link;
  if (fifos_.count(key.path) != 0) {
    return FileFacts{FileKind::Other, link, identityOfKey(key.path), 0};
  }
  const auto found = files_.find(key.path);
  if (found != files_.end()) {
    // Looking up a regular file fixes its identity for later opens; directories and FIFOs are not
    // remembered.
    see(key.path);
    return FileFacts{FileKind::Regular, link, identityOfKey(key.path),
                     static_cast<std::int64_t>(found->second.size())};
  }
  if (link) return FileFacts{FileKind::Other, true, {kDevice, mark->second.linkInode}, 0};
  return std::nullopt;
}

FileFacts MemoryFileSystem::currentDirectory() {
  return {FileKind::Directory, false, kCurrentDirectory, 0};
}

std::string MemoryFileSystem::hostPath(std::string_view dosPath) {
  const Key key = keyOf(dosPath, Operation::ResolvePath);
  // The directory must exist, but the name in it need not.
  if (directories_.count(key.parent) == 0) {
    throw FatalError(RunError::PathNotFound, Operation::ResolvePath, {std::string(dosPath), ""});
  }
  return key.path.empty() ? "." : key.path;
}

// The identity and a mark go along with the file; what was seen at either
// name is forgotten.
void MemoryFileSystem::rename(std::string_view fromDosPath, std::string_view toDosPath) {
  const Key from = keyOf(fromDosPath, Operation::RenameFile);
  const Key to = keyOf(toDosPath, Operation::RenameFile);
  const auto fail = [](RunError error, std::string_view dosPath) {
    throw FatalError(error, Operation::RenameFile, {std::string(dosPath), ""});
  };
  if (directories_.count(from.parent) == 0) fail(RunError::PathNotFound, fromDosPath);
  const auto found = files_.find(from.path);
  if (found == files_.end()) fail(RunError::FileNotFound, fromDosPath);
  // Either file may have a MemoryFile that refers to its bytes, so both must be closed.
  refuseIfOpen(from.path, fromDosPath, Operation::RenameFile);
  refuseIfOpen(to.path, toDosPath, Operation::RenameFile);
  // A missing target directory is a PathFileAccessError, while a missing source directory is
  // PathNotFound. An existing file at the target is no error and is replaced.
  if (directories_.count(to.parent) == 0 || directories_.count(to.path) != 0) {
    fail(RunError::PathFileAccessError, toDosPath);
  }
  std::string bytes = std::move(found->second);
  files_.erase(found);
  files_[to.path] = std::move(bytes);
  inodes_[to.path] = inodes_.at(from.path);
  inodes_.erase(from.path);
  // The mark of a replaced target goes even if the source has none to bring.
  marks_.erase(to.path);
  if (const auto mark = marks_.find(from.path); mark != marks_.end()) {
    marks_[to.path] = mark->second;
    marks_.erase(from.path);
  }
  seen_.erase(from.path);
  seen_.erase(to.path);
  changed("rename " + from.path + " " + to.path);
}

// A link to nowhere is removed as a file is.
void MemoryFileSystem::remove(std::string_view dosPath) {
  const Key key = keyOf(dosPath, Operation::RemoveFile);
  const auto mark = marks_.find(key.path);
  const bool link = mark != marks_.end() && mark->second.link;
  // Files, FIFOs and links can be removed. A directory is not among these and gets FileNotFound.
  if (files_.count(key.path) == 0 && fifos_.count(key.path) == 0 && !link) {
    const RunError error =
        directories_.count(key.parent) == 0 ? RunError::PathNotFound : RunError::FileNotFound;
    throw FatalError(error, Operation::RemoveFile, {std::string(dosPath), ""});
  }
  refuseIfOpen(key.path, dosPath, Operation::RemoveFile);
  files_.erase(key.path);
  fifos_.erase(key.path);
  inodes_.erase(key.path);
  marks_.erase(key.path);
  // With the name forgotten, a later open may create a file there without being refused as
  // removed.
  seen_.erase(key.path);
  changed("remove " + key.path);
}

void MemoryFileSystem::flushDirectoryOf(std::string_view dosPath) {
  const std::string directory = keyOf(dosPath, Operation::FlushDirectory).parent;
  if (directories_.count(directory) == 0) {
    throw FatalError(RunError::PathNotFound, Operation::FlushDirectory, {std::string(dosPath), ""});
  }
  // Names the directory, not the file: "bbs/data/users.dat" records "flush-dir bbs/data". The file
  // itself need not exist.
  changed("flush-dir " + directory);
}

void MemoryFileSystem::refuseIfOpen(const std::string& key, std::string_view dosPath,
                                    Operation operation) const {
  const auto found = openCounts_.find(key);
  // Entries stay in the map at 0 after the last close, so the count is tested, not just the
  // presence.
  if (found != openCounts_.end() && found->second > 0) {
    throw FatalError(RunError::PermissionDenied, operation, {std::string(dosPath), "open"});
  }
}

void MemoryFileSystem::changed(std::string change) {
  changes_.push_back(std::move(change));
  // Copies the files once, when the list reaches that length: with keepAfter_ at 3, kept_ holds
  // them as they stood after the third change. Callers must therefore alter the bytes before they
  // report.
  if (changes_.size() == keepAfter_) kept_ = files_;
}

void MemoryFileSystem::fileOpened(const std::string& key) {
  ++opens_;
  ++openFiles_;
  ++openCounts_[key];
  // The peak is taken after the count goes up, so it includes the file just opened.
  mostOpenAtOnce_ = std::max(mostOpenAtOnce_, openFiles_);
}

void MemoryFileSystem::fileClosed(const std::string& key) {
  --openFiles_;
  --openCounts_[key];
}

}  // namespace tierling::testing

#ifndef TIERLING_TESTING_MEMORY_FILE_SYSTEM_H_
#define TIERLING_TESTING_MEMORY_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_error.h"
#include "platform/file_system.h"

namespace tierling::testing {

// The board's files in memory: a map from a path to the file's bytes, and the
// set of directories. Paths are DOS-style and taken apart by parseDosPath, so
// bad names and drive letters fail as on the host; a name is found by its
// letters ignoring ASCII case (no directory listing, no first-match rule: one
// entry per folded name), and "." names the directory it stands in. The
// current directory and the root always exist and are distinct. Open files
// refer to their bytes in the map, so the file system must outlive them.
// Needs no test framework, so fuzz targets can use it.
//
// A file's key, and its host path here, is its folded components joined by
// "/", with "/" in front from the root ("bbs/data/users.dat"). An open file
// cannot be renamed or removed ("Permission denied", as Windows has it).
//
// Identity: each file and directory gets the next inode number when it is
// made (the device number is kDevice for all), the current directory always
// kCurrentDirectory. A file keeps its number when it is written, emptied or
// renamed, and across replaceFiles() while its key stays, as on a disk.
//
// Every change (a write, a cut-back, a creating or emptying open, a flush, a
// directory flush, a rename, a removal) is counted and noted, so a test can
// see their order, and can keep the files as they stood after the nth change:
// what a run killed right after that change would leave.
class MemoryFileSystem : public FileSystem {
 public:
  using Files = std::map<std::string, std::string>;  // by key

  static constexpr std::uint64_t kDevice = 0x4d46;
  static constexpr FileIdentity kCurrentDirectory{kDevice, 1};

  MemoryFileSystem();

  // Makes the directory and every one above it.
  void addDirectory(std::string_view dosPath);
  // Makes the file with `bytes` and its directories; a file that is there
  // gets the bytes and stays the same file (its identity).
  void addFile(std::string_view dosPath, std::string_view bytes);
  // Puts another file with `bytes` in the place of the one at `dosPath`, as
  // another program that renames a file over it does: a new identity.
  void replaceFile(std::string_view dosPath, std::string_view bytes);
  // Makes a FIFO at `dosPath` (its directory must exist): every open and
  // probe meets it as "Path/File access error"; facts() tells kind Other.
  void addFifo(std::string_view dosPath);
  // From now on the name is a symbolic link (to the file there, or, when
  // none is, to nowhere): facts() says so, and the Own modes meet it as
  // "Permission denied" with `reason`. The other modes reach the file as ever.
  // rename() takes the mark along, remove() removes it.
  void markLink(std::string_view dosPath, std::string reason = "it is a symbolic link");
  // From now on the file there belongs to another user, or others may write
  // it: the Own modes meet it as "Permission denied" with `reason`.
  void markUntrusted(std::string_view dosPath, std::string reason);

  bool exists(std::string_view dosPath) const;  // a file, a FIFO or a directory
  bool isFile(std::string_view dosPath) const;
  // The file's bytes. REQUIRES: isFile(dosPath).
  const std::string& contents(std::string_view dosPath) const;
  // The file's or the directory's identity. REQUIRES: exists(dosPath).
  FileIdentity identity(std::string_view dosPath) const;
  // Every file, by key.
  const Files& files() const { return files_; }
  // Puts `files` in place of every file; the directories stay, and so does
  // the identity of each key that stays. REQUIRES: no file is open.
  void replaceFiles(Files files);

  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode) override;
  std::unique_ptr<FileLock> lock(std::string_view dosPath) override;
  void probe(std::string_view dosPath, OpenMode mode) override;
  std::optional<FileFacts> facts(std::string_view dosPath) override;
  FileFacts currentDirectory() override;
  // The key, or "." for the current directory itself.
  std::string hostPath(std::string_view dosPath) override;
  void rename(std::string_view fromDosPath, std::string_view toDosPath) override;
  void remove(std::string_view dosPath) override;
  void flushDirectoryOf(std::string_view dosPath) override;

  // The changes so far, one line each, by key, such as "write bbs/data/users.dat
  // 1775 9", "cut ...", "create ...", "empty ...", "flush ...", "flush-dir
  // bbs/data", "rename tierling.und tierling.unx", "remove ...".
  const std::vector<std::string>& changes() const { return changes_; }
  // Keeps a copy of every file as it stands right after change `n` (1-based).
  void keepFilesAfterChange(std::size_t n) { keepAfter_ = n; }
  const std::optional<Files>& keptFiles() const { return kept_; }

  // From now on another process holds a lock on the file: opens that write,
  // lock() and probe() meet it as "Permission denied".
  void lockElsewhere(std::string_view dosPath);

  int opens() const { return opens_; }
  int openFiles() const { return openFiles_; }
  // The most files that were open at the same time.
  int mostOpenAtOnce() const { return mostOpenAtOnce_; }

 private:
  friend class MemoryFile;
  friend class MemoryLock;

  struct Key {
    std::string path;    // folded components joined by "/", "/" in front from the root
    std::string parent;  // the directory's key
  };
  // What a name marked by markLink or markUntrusted is.
  struct Mark {
    std::string reason;
    bool link = false;
    std::uint64_t linkInode = 0;  // the link's own identity, for a link to nowhere
  };
  static Key keyOf(std::string_view dosPath, Operation operation);
  std::uint64_t madeNow() { return nextInode_++; }
  FileIdentity identityOfKey(const std::string& key) const;
  // The checks every open and probe makes before it touches the file; true
  // when it exists. A failure names `dosPath`.
  bool checkPath(std::string_view dosPath, const Key& key, OpenMode mode) const;
  // Where a file was seen at the key before: the file there now must be it.
  void checkSeen(std::string_view dosPath, const Key& key, Operation operation, bool exists) const;
  void see(const std::string& key);
  bool lockedByOthers(const Key& key) const;
  void changed(std::string change);
  void refuseIfOpen(const std::string& key, std::string_view dosPath, Operation operation) const;
  void fileOpened(const std::string& key);
  void fileClosed(const std::string& key);

  Files files_;
  std::map<std::string, std::uint64_t> inodes_;  // of every file, FIFO and directory
  std::uint64_t nextInode_ = 16;
  std::map<std::string, FileIdentity> seen_;  // the file first seen at each key
  std::map<std::string, Mark> marks_;
  std::set<std::string> fifos_;
  std::map<std::string, int> openCounts_;
  std::vector<std::string> changes_;
  std::size_t keepAfter_ = 0;
  std::optional<Files> kept_;
  std::set<std::string> directories_;
  std::set<std::string> lockedElsewhere_;
  std::multiset<std::string> held_;  // locked through lock()
  int opens_ = 0;
  int openFiles_ = 0;
  int mostOpenAtOnce_ = 0;
};

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_MEMORY_FILE_SYSTEM_H_

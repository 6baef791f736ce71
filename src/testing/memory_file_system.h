#ifndef TIERLING_TESTING_MEMORY_FILE_SYSTEM_H_
#define TIERLING_TESTING_MEMORY_FILE_SYSTEM_H_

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
// entry per folded name). The current directory and the root always exist and
// are distinct. Open files refer to their bytes in the map, so the file system
// must outlive them. Needs no test framework, so fuzz targets can use it.
//
// A host path here is the file's key: its folded components joined by "/",
// with "/" in front from the root ("bbs/data/users.dat"). An open file cannot
// be renamed or removed ("Permission denied", as Windows has it).
//
// Every change (a write, a cut-back, a creating or emptying open, a flush, a
// directory flush, a rename, a removal) is counted and noted, so a test can
// see their order, and can keep the files as they stood after the nth change:
// what a run killed right after that change would leave.
class MemoryFileSystem : public FileSystem {
 public:
  using Files = std::map<std::string, std::string>;  // by host path

  MemoryFileSystem();

  // Makes the directory and every one above it.
  void addDirectory(std::string_view dosPath);
  // Makes the file with `bytes`, replacing one that is there, and its directories.
  void addFile(std::string_view dosPath, std::string_view bytes);
  bool exists(std::string_view dosPath) const;  // a file or a directory
  bool isFile(std::string_view dosPath) const;
  // The file's bytes. REQUIRES: isFile(dosPath).
  const std::string& contents(std::string_view dosPath) const;
  // Every file, by host path.
  const Files& files() const { return files_; }
  // Puts `files` in place of every file; the directories stay.
  // REQUIRES: no file is open.
  void replaceFiles(Files files) { files_ = std::move(files); }

  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode) override;
  std::unique_ptr<FileLock> lock(std::string_view dosPath) override;
  void probe(std::string_view dosPath, OpenMode mode) override;
  std::string hostPath(std::string_view dosPath) override;
  std::unique_ptr<File> openHost(std::string_view hostPath, OpenMode mode) override;
  std::unique_ptr<FileLock> lockHost(std::string_view hostPath) override;
  bool hostEntryExists(std::string_view hostPath) override;
  void rename(std::string_view fromHostPath, std::string_view toHostPath) override;
  void remove(std::string_view hostPath) override;
  void flushDirectoryOf(std::string_view hostPath) override;

  // The changes so far, one line each, such as "write bbs/data/users.dat 1775 9",
  // "cut ...", "create ...", "empty ...", "flush ...", "flush-dir bbs/data",
  // "rename tierling.und tierling.unx", "remove ...".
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
  static Key keyOf(std::string_view dosPath, Operation operation);
  static Key keyOfHost(std::string_view hostPath);
  std::unique_ptr<File> openKey(std::string_view name, const Key& key, OpenMode mode);
  std::unique_ptr<FileLock> lockKey(std::string_view name, const Key& key);
  void changed(std::string change);
  void refuseIfOpen(const std::string& key, Operation operation) const;
  // The checks every open makes before it touches the file; true when it
  // exists. A failure names `dosPath`.
  bool checkPath(std::string_view dosPath, const Key& key, Operation operation, bool creates) const;
  bool lockedByOthers(const Key& key) const;
  void fileOpened(const std::string& key);
  void fileClosed(const std::string& key);

  Files files_;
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

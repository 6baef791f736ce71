#ifndef TIERLING_TESTING_MEMORY_FILE_SYSTEM_H_
#define TIERLING_TESTING_MEMORY_FILE_SYSTEM_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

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
class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem();

  // Makes the directory and every one above it.
  void addDirectory(std::string_view dosPath);
  // Makes the file with `bytes`, replacing one that is there, and its directories.
  void addFile(std::string_view dosPath, std::string_view bytes);
  bool exists(std::string_view dosPath) const;  // a file or a directory
  bool isFile(std::string_view dosPath) const;
  // The file's bytes. REQUIRES: isFile(dosPath).
  const std::string& contents(std::string_view dosPath) const;

  std::unique_ptr<File> open(std::string_view dosPath, OpenMode mode) override;
  std::unique_ptr<FileLock> lock(std::string_view dosPath) override;
  void probe(std::string_view dosPath, OpenMode mode) override;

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
  // The checks every open makes before it touches the file; true when it
  // exists. A failure names `dosPath`.
  bool checkPath(std::string_view dosPath, const Key& key, Operation operation, bool creates) const;
  bool lockedByOthers(const Key& key) const;
  void fileOpened();
  void fileClosed() { --openFiles_; }

  std::map<std::string, std::string> files_;
  std::set<std::string> directories_;
  std::set<std::string> lockedElsewhere_;
  std::multiset<std::string> held_;  // locked through lock()
  int opens_ = 0;
  int openFiles_ = 0;
  int mostOpenAtOnce_ = 0;
};

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_MEMORY_FILE_SYSTEM_H_

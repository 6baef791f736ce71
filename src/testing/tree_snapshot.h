#ifndef TIERLING_TESTING_TREE_SNAPSHOT_H_
#define TIERLING_TESTING_TREE_SNAPSHOT_H_

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace tierling::testing {

// Every file under a directory, and what changed between two readings.

struct TreeEntry {
  bool directory = false;
  bool symlink = false;
  std::string bytes;  // a file's contents; a symlink's target
  std::int64_t size = 0;
  std::timespec mtime{};
};

// Relative path -> entry, for the root itself (".") and every file,
// directory and symlink under `root`; symlinks are not followed.
using TreeSnapshot = std::map<std::string, TreeEntry>;
TreeSnapshot snapshotTree(const std::string& root);

struct TreeDiff {
  std::vector<std::string> created;
  std::vector<std::string> removed;
  std::vector<std::string> changed;  // other bytes, size, mtime or kind; a directory's mtime aside
};
TreeDiff diffTrees(const TreeSnapshot& before, const TreeSnapshot& after);

// The same entries with the same bytes and times, the directories' times too:
// nothing was written, made or removed, not even for a moment.
bool untouched(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_TREE_SNAPSHOT_H_

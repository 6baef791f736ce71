/*
 * Reads a directory tree into a map of entries and compares two such readings. entryAt takes one
 * path's kind, size, time and bytes, snapshotTree runs it on the root and on what the recursive
 * walk finds, and both comparisons rest on sameEntry. diffTrees passes over a directory's time,
 * while untouched counts it.
 */
#include "testing/tree_snapshot.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "testing/host_files.h"

namespace tierling::testing {
namespace {

namespace fs = std::filesystem;

bool sameTime(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameEntry(const TreeEntry& a, const TreeEntry& b) {
  // A directory's time is left out, since making or removing a file in it moves that time;
  // untouched compares it separately.
  return a.directory == b.directory && a.symlink == b.symlink && a.bytes == b.bytes &&
         a.size == b.size && (a.directory || sameTime(a.mtime, b.mtime));
}

TreeEntry entryAt(const fs::path& path) {
  struct stat info {};
  // lstat describes a link itself, where stat would describe its target, so a dangling link can be
  // read too.
  if (lstat(path.c_str(), &info) != 0) throw std::runtime_error("lstat failed: " + path.string());
  TreeEntry item;
  item.size = info.st_size;
  item.mtime = info.st_mtim;
  if (S_ISDIR(info.st_mode)) {
    item.directory = true;
  } else if (S_ISLNK(info.st_mode)) {
    item.symlink = true;
    item.bytes = fs::read_symlink(path).string();
  } else if (S_ISREG(info.st_mode)) {
    item.bytes = readHostFile(path.string());
  } else {
    // A FIFO, a socket or a device is never read: reading could wait for ever.
    item.bytes = "(not a regular file)";
  }
  return item;
}

}  // namespace

TreeSnapshot snapshotTree(const std::string& root) {
  TreeSnapshot tree{{".", entryAt(root)}};
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    tree[entry.path().lexically_relative(root).string()] = entryAt(entry.path());
  }
  return tree;
}

TreeDiff diffTrees(const TreeSnapshot& before, const TreeSnapshot& after) {
  TreeDiff diff;
  for (const auto& [path, entry] : after) {
    const auto old = before.find(path);
    if (old == before.end()) {
      diff.created.push_back(path);
    } else if (!sameEntry(old->second, entry)) {
      diff.changed.push_back(path);
    }
  }
  for (const auto& [path, entry] : before) {
    if (!after.contains(path)) diff.removed.push_back(path);
  }
  return diff;
}

bool untouched(const TreeSnapshot& before, const TreeSnapshot& after) {
  if (before.size() != after.size()) return false;
  // Both maps are sorted by path, so with equal sizes one walk in step pairs the same names.
  for (auto a = before.begin(), b = after.begin(); a != before.end(); ++a, ++b) {
    if (a->first != b->first || !sameEntry(a->second, b->second) ||
        !sameTime(a->second.mtime, b->second.mtime)) {
      return false;
    }
  }
  return true;
}

}  // namespace tierling::testing

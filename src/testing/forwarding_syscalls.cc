/*
 * Passes system calls on to `next_` unchanged and keeps, on the side, a map from open descriptor
 * to the path it was opened from. openAt adds an entry and close drops it. pathIn builds a name's
 * path from the entry of the directory it is opened in, so paths grow as directories are opened
 * one inside another. A descriptor that did not come from this object's openAt has no entry, and
 * pathOf gives "" for it.
 */
#include "testing/forwarding_syscalls.h"

#include <unistd.h>

namespace tierling::testing {

int ForwardingSyscalls::openAt(int directory, const char* name, int flags, mode_t mode) {
  const std::string path = pathIn(directory, name);
  const int fd = next_.openAt(directory, name, flags, mode);
  // A failed open leaves the map as it was. Opening "data" in a descriptor recorded as "bbs"
  // records "bbs/data".
  if (fd >= 0) paths_[fd] = path;
  return fd;
}

int ForwardingSyscalls::close(int fd) {
  // Erased before the call, while the number is still taken: once closed, the system may hand the
  // same number to another open. Nothing runs after the call that could disturb errno.
  paths_.erase(fd);
  return next_.close(fd);
}

ssize_t ForwardingSyscalls::pread(int fd, void* buffer, size_t size, off_t offset) {
  return next_.pread(fd, buffer, size, offset);
}

ssize_t ForwardingSyscalls::pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  return next_.pwrite(fd, buffer, size, offset);
}

int ForwardingSyscalls::ftruncate(int fd, off_t length) { return next_.ftruncate(fd, length); }

int ForwardingSyscalls::fstat(int fd, struct stat* info) { return next_.fstat(fd, info); }

int ForwardingSyscalls::statAt(int directory, const char* name, struct stat* info, int flags) {
  return next_.statAt(directory, name, info, flags);
}

int ForwardingSyscalls::listDirectory(int directory, std::vector<std::string>& names) {
  return next_.listDirectory(directory, names);
}

int ForwardingSyscalls::fsync(int fd) { return next_.fsync(fd); }

int ForwardingSyscalls::renameAt(int fromDirectory, const char* from, int toDirectory,
                                 const char* to) {
  return next_.renameAt(fromDirectory, from, toDirectory, to);
}

int ForwardingSyscalls::unlinkAt(int directory, const char* name) {
  return next_.unlinkAt(directory, name);
}

int ForwardingSyscalls::fcntlLock(int fd, int command, struct flock* lock) {
  return next_.fcntlLock(fd, command, lock);
}

int ForwardingSyscalls::flock(int fd, int operation) { return next_.flock(fd, operation); }

int ForwardingSyscalls::accessAt(int directory, const char* name, int mode) {
  return next_.accessAt(directory, name, mode);
}

int ForwardingSyscalls::realPath(const char* path, std::string& resolved) {
  return next_.realPath(path, resolved);
}

uid_t ForwardingSyscalls::effectiveUser() { return next_.effectiveUser(); }

std::string ForwardingSyscalls::pathOf(int fd) const {
  const auto found = paths_.find(fd);
  return found == paths_.end() ? std::string() : found->second;
}

std::string ForwardingSyscalls::pathIn(int directory, const char* name) const {
  std::string base = directory == AT_FDCWD ? std::string() : pathOf(directory);
  std::string own(name);
  if (base.empty() || base == ".") return own;
  if (own == ".") return base;
  // A slash is added only where the base lacks one: "/" and "etc" give "/etc", "bbs" and "data"
  // give "bbs/data".
  return base + (base.ends_with('/') ? "" : "/") + own;
}

}  // namespace tierling::testing

#include "testing/forwarding_syscalls.h"

namespace tierling::testing {

int ForwardingSyscalls::open(const char* path, int flags, mode_t mode) {
  const int fd = next_.open(path, flags, mode);
  if (fd >= 0) paths_[fd] = path;
  return fd;
}

int ForwardingSyscalls::close(int fd) {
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

int ForwardingSyscalls::stat(const char* path, struct stat* info) { return next_.stat(path, info); }

int ForwardingSyscalls::listDirectory(const char* path, std::vector<std::string>& names) {
  return next_.listDirectory(path, names);
}

int ForwardingSyscalls::fsync(int fd) { return next_.fsync(fd); }

int ForwardingSyscalls::rename(const char* from, const char* to) { return next_.rename(from, to); }

int ForwardingSyscalls::unlink(const char* path) { return next_.unlink(path); }

int ForwardingSyscalls::fcntlLock(int fd, int command, struct flock* lock) {
  return next_.fcntlLock(fd, command, lock);
}

int ForwardingSyscalls::flock(int fd, int operation) { return next_.flock(fd, operation); }

int ForwardingSyscalls::access(const char* path, int mode) { return next_.access(path, mode); }

int ForwardingSyscalls::realPath(const char* path, std::string& resolved) {
  return next_.realPath(path, resolved);
}

std::string ForwardingSyscalls::pathOf(int fd) const {
  const auto found = paths_.find(fd);
  return found == paths_.end() ? std::string() : found->second;
}

}  // namespace tierling::testing

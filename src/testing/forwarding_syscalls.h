#ifndef TIERLING_TESTING_FORWARDING_SYSCALLS_H_
#define TIERLING_TESTING_FORWARDING_SYSCALLS_H_

#include <map>
#include <string>
#include <vector>

#include "platform/posix/syscalls.h"

namespace tierling::testing {

// Syscalls that pass every call on to `next` and keep the path each open
// descriptor came from: the base of the tests' fault-injecting and recording
// syscalls, which override the calls they watch and call these to go on.
class ForwardingSyscalls : public Syscalls {
 public:
  explicit ForwardingSyscalls(Syscalls& next = realSyscalls()) : next_(next) {}

  int open(const char* path, int flags, mode_t mode) override;
  int close(int fd) override;  // forgets the descriptor's path, whatever the result
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override;
  ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override;
  int ftruncate(int fd, off_t length) override;
  int fstat(int fd, struct stat* info) override;
  int stat(const char* path, struct stat* info) override;
  int listDirectory(const char* path, std::vector<std::string>& names) override;
  int fcntlLock(int fd, int command, struct flock* lock) override;
  int flock(int fd, int operation) override;
  int access(const char* path, int mode) override;
  int fsync(int fd) override;
  int rename(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int realPath(const char* path, std::string& resolved) override;

  // The path `fd` was opened from here; "" for a descriptor not opened here.
  std::string pathOf(int fd) const;
  // Descriptors opened here and not yet closed.
  int openFiles() const { return static_cast<int>(paths_.size()); }

 private:
  Syscalls& next_;
  std::map<int, std::string> paths_;
};

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_FORWARDING_SYSCALLS_H_

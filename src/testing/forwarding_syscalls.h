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

  int openAt(int directory, const char* name, int flags, mode_t mode) override;
  int close(int fd) override;  // forgets the descriptor's path, whatever the result
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override;
  ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override;
  int ftruncate(int fd, off_t length) override;
  int fstat(int fd, struct stat* info) override;
  int statAt(int directory, const char* name, struct stat* info, int flags) override;
  int listDirectory(int directory, std::vector<std::string>& names) override;
  int fcntlLock(int fd, int command, struct flock* lock) override;
  int flock(int fd, int operation) override;
  int accessAt(int directory, const char* name, int mode) override;
  int fsync(int fd) override;
  int renameAt(int fromDirectory, const char* from, int toDirectory, const char* to) override;
  int unlinkAt(int directory, const char* name) override;
  int realPath(const char* path, std::string& resolved) override;
  uid_t effectiveUser() override;

  // The path `fd` was opened from here, through the directories it was
  // opened in ("bbs/data/USERS.DAT"; "." for the current directory itself);
  // "" for a descriptor not opened here.
  std::string pathOf(int fd) const;
  // The path of `name` in the directory `directory` is open on, as pathOf
  // gives it; `name` alone for AT_FDCWD or a descriptor not opened here.
  std::string pathIn(int directory, const char* name) const;
  // Descriptors opened here and not yet closed.
  int openFiles() const { return static_cast<int>(paths_.size()); }

 private:
  Syscalls& next_;
  std::map<int, std::string> paths_;
};

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_FORWARDING_SYSCALLS_H_

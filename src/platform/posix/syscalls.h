#ifndef TIERLING_PLATFORM_POSIX_SYSCALLS_H_
#define TIERLING_PLATFORM_POSIX_SYSCALLS_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tierling {

// The POSIX calls the file system makes, behind one seam so that a test can
// make any of them fail with any errno, or write short. Each returns what the
// POSIX call returns and leaves errno set on failure.
class Syscalls {
 public:
  Syscalls() = default;
  Syscalls(const Syscalls&) = delete;
  Syscalls& operator=(const Syscalls&) = delete;
  virtual ~Syscalls() = default;

  // The calls that take a name look it up in the directory `directory` is
  // open on (AT_FDCWD for the current one), as openat(2) and its kin do.
  virtual int openAt(int directory, const char* name, int flags, mode_t mode) = 0;
  virtual int close(int fd) = 0;
  virtual ssize_t pread(int fd, void* buffer, size_t size, off_t offset) = 0;
  virtual ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) = 0;
  virtual int ftruncate(int fd, off_t length) = 0;
  virtual int fstat(int fd, struct stat* info) = 0;
  // fstatat(2); `flags` 0 or AT_SYMLINK_NOFOLLOW.
  virtual int statAt(int directory, const char* name, struct stat* info, int flags) = 0;
  virtual int fsync(int fd) = 0;
  virtual int renameAt(int fromDirectory, const char* from, int toDirectory, const char* to) = 0;
  virtual int unlinkAt(int directory, const char* name) = 0;
  // The names in the directory `directory` is open on (without "." and
  // ".."); -1 and errno on failure. Leaves `directory` open.
  virtual int listDirectory(int directory, std::vector<std::string>& names) = 0;
  // fcntl with a record-lock command (F_OFD_SETLK, F_OFD_GETLK, ...).
  virtual int fcntlLock(int fd, int command, struct flock* lock) = 0;
  virtual int flock(int fd, int operation) = 0;
  // faccessat(2) for the effective user and group (AT_EACCESS).
  virtual int accessAt(int directory, const char* name, int mode) = 0;
  // realpath(3): the absolute path without symbolic links, "." or "..";
  // -1 and errno on failure. For messages only.
  virtual int realPath(const char* path, std::string& resolved) = 0;
  // geteuid(2): the user the program acts as.
  virtual uid_t effectiveUser() = 0;
};

// The real calls.
Syscalls& realSyscalls();

}  // namespace tierling

#endif  // TIERLING_PLATFORM_POSIX_SYSCALLS_H_

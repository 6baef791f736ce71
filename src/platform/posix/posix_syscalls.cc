/*
 * Carries out file system calls through the C library behind the Syscalls interface, keeping its
 * convention of -1 with the reason in errno. Most methods forward their arguments as they are.
 * Directory listing and path resolution do more: they copy C results into strings and release what
 * the library allocated. The object has no fields, so calls share nothing through it but the
 * process's own descriptors and errno.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/posix/syscalls.h"

namespace tierling {
namespace {

// The calls of this machine, unchanged.
class RealSyscalls final : public Syscalls {
 public:
  int openAt(int directory, const char* name, int flags, mode_t mode) override {
    return ::openat(directory, name, flags, mode);
  }
  int close(int fd) override { return ::close(fd); }
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override {
    return ::pread(fd, buffer, size, offset);
  }
  ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override {
    return ::pwrite(fd, buffer, size, offset);
  }
  int ftruncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int fstat(int fd, struct stat* info) override { return ::fstat(fd, info); }
  int statAt(int directory, const char* name, struct stat* info, int flags) override {
    return ::fstatat(directory, name, info, flags);
  }
  int fsync(int fd) override { return ::fsync(fd); }
  int renameAt(int fromDirectory, const char* from, int toDirectory, const char* to) override {
    return ::renameat(fromDirectory, from, toDirectory, to);
  }
  // With flags 0 a directory is refused, since removing one takes AT_REMOVEDIR.
  int unlinkAt(int directory, const char* name) override { return ::unlinkat(directory, name, 0); }
  int listDirectory(int directory, std::vector<std::string>& names) override;
  int fcntlLock(int fd, int command, struct flock* lock) override {
    return ::fcntl(fd, command, lock);
  }
  int flock(int fd, int operation) override { return ::flock(fd, operation); }
  int accessAt(int directory, const char* name, int mode) override {
    // AT_EACCESS checks against the effective ids; without it the real ids would decide.
    return ::faccessat(directory, name, mode, AT_EACCESS);
  }
  int realPath(const char* path, std::string& resolved) override;
  uid_t effectiveUser() override { return ::geteuid(); }
};

bool isDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Lists through a descriptor of its own, so that `directory` stays open.
int RealSyscalls::listDirectory(int directory, std::vector<std::string>& names) {
  // Opening "." anew gives a separate read position, which dup() would share with `directory`.
  const int own = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return -1;
  DIR* listing = ::fdopendir(own);
  if (listing == nullptr) {
    // close() may overwrite errno, so the fdopendir() reason is kept across it.
    const int error = errno;
    ::close(own);
    errno = error;
    return -1;
  }
  names.clear();
  for (;;) {
    // readdir() returns null both at the end and on failure; only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    if (!isDotOrDotDot(entry->d_name)) names.emplace_back(entry->d_name);
  }
  // closedir() also closes `own` and may change errno. After a failed read, `names` keeps the
  // entries found so far.
  const int readError = errno;
  ::closedir(listing);
  errno = readError;
  return readError == 0 ? 0 : -1;
}

int RealSyscalls::realPath(const char* path, std::string& resolved) {
  // Given a null buffer, realpath() allocates the result with malloc(), hence free() as deleter.
  const std::unique_ptr<char, decltype(&std::free)> found(::realpath(path, nullptr), &std::free);
  if (!found) return -1;
  resolved = found.get();
  return 0;
}

}  // namespace

Syscalls& realSyscalls() {
  static RealSyscalls calls;
  return calls;
}

}  // namespace tierling

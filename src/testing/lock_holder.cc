#include "testing/lock_holder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tierling::testing {
namespace {

// In a child after fork: only async-signal-safe calls. True when the lock is held.
bool takeLock(int fd, LockKind kind) {
  struct flock record {};
  record.l_type = F_WRLCK;
  record.l_whence = SEEK_SET;
  switch (kind) {
    case LockKind::OpenFileRecord: return fcntl(fd, F_OFD_SETLK, &record) == 0;
    case LockKind::ProcessRecord: return fcntl(fd, F_SETLK, &record) == 0;
    case LockKind::WholeFile: return flock(fd, LOCK_EX | LOCK_NB) == 0;
  }
  return false;
}

// Forks a child that opens `path`, tries the lock and tells through a pipe;
// with `hold`, it then keeps the lock until `release` is closed. Returns the
// child and whether it took the lock.
pid_t forkLocker(const std::string& path, LockKind kind, bool hold, int& release, bool& took) {
  int ready[2];
  int held[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(held, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(ready[0]);
    close(held[1]);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    const char answer = fd >= 0 && takeLock(fd, kind) ? '1' : '0';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    char ignored;
    if (hold && answer == '1') {
      while (read(held[0], &ignored, 1) < 0 && errno == EINTR) {
      }
    }
    _exit(0);
  }
  close(ready[1]);
  close(held[0]);
  char answer = '0';
  while (read(ready[0], &answer, 1) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  release = held[1];
  took = answer == '1';
  return pid;
}

void waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

const char* lockKindName(LockKind kind) {
  switch (kind) {
    case LockKind::OpenFileRecord: return "an open-file-description record lock";
    case LockKind::ProcessRecord: return "a process record lock";
    case LockKind::WholeFile: return "flock";
  }
  return "?";
}

LockHolder::LockHolder(const std::string& path, LockKind kind) {
  bool took = false;
  pid_ = forkLocker(path, kind, true, release_, took);
  if (!took) {
    close(release_);
    waitFor(pid_);
    throw std::runtime_error("cannot lock " + path);
  }
}

LockHolder::~LockHolder() {
  close(release_);
  waitFor(pid_);
}

bool otherProcessCanLock(const std::string& path, LockKind kind) {
  int release = -1;
  bool took = false;
  const pid_t pid = forkLocker(path, kind, false, release, took);
  close(release);
  waitFor(pid);
  return took;
}

}  // namespace tierling::testing

#ifndef TIERLING_TESTING_LOCK_HOLDER_H_
#define TIERLING_TESTING_LOCK_HOLDER_H_

#include <sys/types.h>

#include <string>

namespace tierling::testing {

// The kinds of lock another program may hold on a board file.
enum class LockKind {
  OpenFileRecord,  // fcntl F_OFD_SETLK over the whole file, as a careful program takes it
  ProcessRecord,   // fcntl F_SETLK over the whole file, as DOS emulators and BBS software do
  WholeFile,       // flock(LOCK_EX)
};
inline constexpr LockKind kLockKinds[] = {LockKind::OpenFileRecord, LockKind::ProcessRecord,
                                          LockKind::WholeFile};
const char* lockKindName(LockKind kind);

// Another process that holds a write lock of `kind` on the file at `path`
// (which must exist) for as long as this object lives. The constructor
// returns once the lock is held; it throws if the lock cannot be taken.
class LockHolder {
 public:
  LockHolder(const std::string& path, LockKind kind);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // closing it ends the holder
};

// Whether another process could take a write lock of `kind` on `path` now,
// without waiting: false while someone else holds one.
bool otherProcessCanLock(const std::string& path, LockKind kind);

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_LOCK_HOLDER_H_

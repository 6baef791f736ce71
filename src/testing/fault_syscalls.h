#ifndef TIERLING_TESTING_FAULT_SYSCALLS_H_
#define TIERLING_TESTING_FAULT_SYSCALLS_H_

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "testing/forwarding_syscalls.h"

namespace tierling::testing {

enum class Call {
  Open,  // openat, matched by the path through the directories it was opened in
  Close,
  Pread,
  Pwrite,
  Ftruncate,
  Fstat,
  Stat,           // fstatat
  ListDirectory,  // matched by the directory's path
  FcntlLock,
  Flock,
  Access,
  Fsync,
  Rename,  // matched by the name it renames from
  Unlink,  // unlinkat
  RealPath,
};

// One way for calls to fail. A call matches when it is of kind `call`, its
// path ends with `pathEndsWith` and, for Open, its access mode is `accessMode`.
struct Fault {
  Call call;
  int error = EIO;  // errno the call fails with
  std::string
      pathEndsWith{};  // only calls on a path (or an fd opened from a path) ending so; "" = any
  int nth = 0;         // fail only the nth matching call (1-based); 0 = every matching call
  bool shortWrite = false;  // Pwrite only: write half the bytes (rounded down), return that count
  int accessMode = -1;      // Open only: O_RDONLY, O_WRONLY or O_RDWR to match; -1 = any
  bool shortRead = false;   // Pread only: read half the bytes (at least one), return that count
};

// Syscalls that forward to `next` except where an injected fault matches, and
// count what they did. A failing Close still closes the descriptor, as Linux
// does, so no test leaks one. Calls on a descriptor match `pathEndsWith` by
// the path it was opened from.
class FaultySyscalls : public ForwardingSyscalls {
 public:
  explicit FaultySyscalls(Syscalls& next = realSyscalls());

  void inject(Fault fault);
  // Drops every fault and sets the counts back to 0.
  void clear();
  int calls(Call call) const;  // how many calls of that kind were made (all paths)
  int faultsHit() const;       // how many calls were failed or shortened

  int openAt(int directory, const char* name, int flags, mode_t mode) override;
  int close(int fd) override;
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

 private:
  struct Armed {
    Fault fault;
    int matched = 0;
  };

  // Counts the call and returns the fault that hits it, or null.
  const Fault* hit(Call call, const std::string& path, int flags = 0);

  std::vector<Armed> faults_;
  std::map<Call, int> calls_;
  int faultsHit_ = 0;
};

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_FAULT_SYSCALLS_H_

/*
 * Passes system calls on to another Syscalls object but makes chosen ones fail or fall short, so
 * that tests can exercise error paths. Each override first asks hit() whether an injected fault
 * applies to this call and path; it then either forwards through ForwardingSyscalls or returns the
 * fault's result. Calls and hits are counted along the way for tests to check.
 */
#include "testing/fault_syscalls.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>

namespace tierling::testing {
namespace {

// The path is compared by its ending, so an empty ending matches every path. The access mode
// matters for Open only: the mask drops flags such as O_CREAT before comparing, and a negative
// mode accepts any.
bool matches(const Fault& fault, Call call, const std::string& path, int flags) {
  return fault.call == call && path.ends_with(fault.pathEndsWith) &&
         (call != Call::Open || fault.accessMode < 0 || (flags & O_ACCMODE) == fault.accessMode);
}

// Reports failure as a system call does, with errno set and -1 returned.
int failed(const Fault& fault) {
  errno = fault.error;
  return -1;
}

}  // namespace

FaultySyscalls::FaultySyscalls(Syscalls& next) : ForwardingSyscalls(next) {}

void FaultySyscalls::inject(Fault fault) { faults_.push_back({std::move(fault)}); }

// Also resets the counters, so a test can set up its files first and count from here.
void FaultySyscalls::clear() {
  faults_.clear();
  calls_.clear();
  faultsHit_ = 0;
}

// Includes calls that matched no fault and calls that were made to fail.
int FaultySyscalls::calls(Call call) const {
  const auto found = calls_.find(call);
  return found == calls_.end() ? 0 : found->second;
}

int FaultySyscalls::faultsHit() const { return faultsHit_; }

// Every matching fault counts the call; the first one whose turn it is hits.
const Fault* FaultySyscalls::hit(Call call, const std::string& path, int flags) {
  ++calls_[call];
  const Fault* hitting = nullptr;
  for (Armed& armed : faults_) {
    if (!matches(armed.fault, call, path, flags)) continue;
    ++armed.matched;
    // An nth of 0 hits on every match, and 3 on the third match alone. Counting goes on for faults
    // that do not hit: two faults on the same call with nth 1 and 2 fail the first and second
    // calls.
    const bool due = armed.fault.nth == 0 || armed.matched == armed.fault.nth;
    if (due && hitting == nullptr) hitting = &armed.fault;
  }
  if (hitting != nullptr) ++faultsHit_;
  return hitting;
}

int FaultySyscalls::openAt(int directory, const char* name, int flags, mode_t mode) {
  if (const Fault* fault = hit(Call::Open, pathIn(directory, name), flags)) return failed(*fault);
  return ForwardingSyscalls::openAt(directory, name, flags, mode);
}

int FaultySyscalls::close(int fd) {
  // The path is looked up while the descriptor is still open. The real close runs even when a
  // fault hits, so no descriptor leaks, and errno is set last so that the real close cannot
  // overwrite it.
  const Fault* fault = hit(Call::Close, pathOf(fd));
  const int result = ForwardingSyscalls::close(fd);
  return fault != nullptr ? failed(*fault) : result;
}

ssize_t FaultySyscalls::pread(int fd, void* buffer, size_t size, off_t offset) {
  const Fault* fault = hit(Call::Pread, pathOf(fd));
  if (fault == nullptr) return ForwardingSyscalls::pread(fd, buffer, size, offset);
  if (fault->shortRead)
    return ForwardingSyscalls::pread(fd, buffer, std::max<size_t>(size / 2, 1), offset);
  return failed(*fault);
}

ssize_t FaultySyscalls::pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  const Fault* fault = hit(Call::Pwrite, pathOf(fd));
  if (fault == nullptr) return ForwardingSyscalls::pwrite(fd, buffer, size, offset);
  // Really writes the first half, so the file is left partly changed: a write of 10 bytes stores
  // at most 5.
  if (fault->shortWrite) return ForwardingSyscalls::pwrite(fd, buffer, size / 2, offset);
  return failed(*fault);
}

int FaultySyscalls::ftruncate(int fd, off_t length) {
  if (const Fault* fault = hit(Call::Ftruncate, pathOf(fd))) return failed(*fault);
  return ForwardingSyscalls::ftruncate(fd, length);
}

int FaultySyscalls::fstat(int fd, struct stat* info) {
  if (const Fault* fault = hit(Call::Fstat, pathOf(fd))) return failed(*fault);
  return ForwardingSyscalls::fstat(fd, info);
}

int FaultySyscalls::statAt(int directory, const char* name, struct stat* info, int flags) {
  if (const Fault* fault = hit(Call::Stat, pathIn(directory, name))) return failed(*fault);
  return ForwardingSyscalls::statAt(directory, name, info, flags);
}

int FaultySyscalls::listDirectory(int directory, std::vector<std::string>& names) {
  if (const Fault* fault = hit(Call::ListDirectory, pathOf(directory))) return failed(*fault);
  return ForwardingSyscalls::listDirectory(directory, names);
}

int FaultySyscalls::fsync(int fd) {
  if (const Fault* fault = hit(Call::Fsync, pathOf(fd))) return failed(*fault);
  return ForwardingSyscalls::fsync(fd);
}

int FaultySyscalls::renameAt(int fromDirectory, const char* from, int toDirectory, const char* to) {
  // Matched by the source name; a fault naming only the target does not hit.
  if (const Fault* fault = hit(Call::Rename, pathIn(fromDirectory, from))) return failed(*fault);
  return ForwardingSyscalls::renameAt(fromDirectory, from, toDirectory, to);
}

int FaultySyscalls::unlinkAt(int directory, const char* name) {
  if (const Fault* fault = hit(Call::Unlink, pathIn(directory, name))) return failed(*fault);
  return ForwardingSyscalls::unlinkAt(directory, name);
}

int FaultySyscalls::fcntlLock(int fd, int command, struct flock* lock) {
  if (const Fault* fault = hit(Call::FcntlLock, pathOf(fd))) return failed(*fault);
  return ForwardingSyscalls::fcntlLock(fd, command, lock);
}

int FaultySyscalls::flock(int fd, int operation) {
  if (const Fault* fault = hit(Call::Flock, pathOf(fd))) return failed(*fault);
  return ForwardingSyscalls::flock(fd, operation);
}

int FaultySyscalls::accessAt(int directory, const char* name, int mode) {
  if (const Fault* fault = hit(Call::Access, pathIn(directory, name))) return failed(*fault);
  return ForwardingSyscalls::accessAt(directory, name, mode);
}

int FaultySyscalls::realPath(const char* path, std::string& resolved) {
  if (const Fault* fault = hit(Call::RealPath, path)) return failed(*fault);
  return ForwardingSyscalls::realPath(path, resolved);
}

}  // namespace tierling::testing

#ifndef TIERLING_TESTING_CHILD_PROCESS_H_
#define TIERLING_TESTING_CHILD_PROCESS_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tierling::testing {

// Running a program as a child process and collecting what it leaves.

struct BinaryOptions {
  std::vector<std::string> arguments{};   // after the program's name
  std::optional<rlim_t> fileSizeLimit{};  // RLIMIT_FSIZE
  std::optional<rlim_t> openFileLimit{};  // RLIMIT_NOFILE
  bool asNobody = false;                  // uid and gid 65534, no supplementary groups
  std::vector<int> closedStreams{};       // standard descriptors (0, 1, 2) closed, not redirected
  std::optional<int> timeLimitSeconds{};  // killed (SIGKILL) when it runs longer
};

struct BinaryRun {
  int exitStatus = -1;  // -1 when it did not exit
  int signal = 0;       // the signal that ended it, if one did
  std::string output;   // standard output
  std::string errors;   // standard error
  // Killed at BinaryOptions::timeLimitSeconds.
  bool timedOut = false;
  // wait4's ru_maxrss, in KiB on Linux: the larger of the program's peak
  // and this process's resident size when it forked the program.
  long maxResidentKib = 0;
};

// A run of `program` (a path, or a name looked up in PATH) in `dir`, standard
// input from /dev/null and standard output and error captured. Several may
// run at once.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::string& dir,
                 const BinaryOptions& options = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // Waits for the program to end; call once.
  BinaryRun finish();

 private:
  pid_t pid_ = -1;
  std::optional<int> timeLimitSeconds_;
  int outFd_ = -1;
  int errFd_ = -1;
};

BinaryRun runProgram(const std::string& program, const std::string& dir,
                     const BinaryOptions& options = {});

#ifdef TIERLING_BINARY
// The same with the built tierling.
inline BinaryRun runBinary(const std::string& dir, const BinaryOptions& options = {}) {
  return runProgram(TIERLING_BINARY, dir, options);
}
#endif

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_CHILD_PROCESS_H_

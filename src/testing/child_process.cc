#include "testing/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "testing/target_program.h"

extern char** environ;

namespace tierling::testing {
namespace {

constexpr uid_t kNobody = 65534;

// `program` itself when it names a path, else the first match in PATH.
std::string located(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string candidate = std::string(dirs.substr(0, colon)) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return program;
    dirs.remove_prefix(colon + 1);
  }
}

// Collects the child's standard output and error until both are closed;
// kills the child `pid` once `timeLimitSeconds` have passed, if given.
void collect(int outFd, int errFd, pid_t pid, std::optional<int> timeLimitSeconds, BinaryRun& run) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(timeLimitSeconds.value_or(0));
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&run.output, &run.errors};
  int open = 2;
  while (open > 0) {
    int wait = -1;
    if (timeLimitSeconds && !run.timedOut) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    const int ready = poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    if (ready == 0) {  // out of time: its pipes close as it dies
      kill(pid, SIGKILL);
      run.timedOut = true;
      continue;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[k].fd = -1;  // poll passes over a negative descriptor
        --open;
      }
    }
  }
}

// Ends the child before the exec, saying why on its standard error.
[[noreturn]] void fail(const char* what) {
  if (write(STDERR_FILENO, what, std::strlen(what)) < 0) _exit(127);
  _exit(127);
}

// Where the program's descriptor waits for the emulator, high above the
// descriptors the program opens itself.
constexpr int kEmulatedProgramFd = 255;

// A program built for another processor than this machine's does not start
// by itself (ENOEXEC): it goes through the emulator, which opens it again as
// /proc/self/fd/255, so that its directory need not be open to the user the
// run changes to either. Made before the fork; empty without an emulator.
struct EmulatedExec {
  explicit EmulatedExec(const std::vector<std::string>& arguments) {
    if (emulatorWords().empty()) return;
    words = targetCommand("/proc/self/fd/" + std::to_string(kEmulatedProgramFd));
    words.insert(words.end(), arguments.begin(), arguments.end());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
  }

  std::vector<std::string> words;
  std::vector<char*> argv;
};

// In the child after fork: only async-signal-safe calls, then exec.
[[noreturn]] void startChild(int programFd, char* const argv[], const EmulatedExec& emulated,
                             const std::string& dir, const BinaryOptions& options, int outFd,
                             int errFd) {
  if (dup2(outFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0) _exit(127);
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0) fail("runProgram: no /dev/null\n");
  for (int fd : options.closedStreams) close(fd);
  // Only standard input, output and error go to the program.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail("runProgram: close_range failed\n");
  if (!emulated.argv.empty() && dup3(programFd, kEmulatedProgramFd, O_CLOEXEC) < 0) {
    fail("runProgram: dup3 failed\n");
  }
  if (chdir(dir.c_str()) != 0) fail("runProgram: chdir failed\n");
  if (options.asNobody) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      fail("runProgram: cannot become uid 65534\n");
    }
  }
  if (options.fileSizeLimit) {
    const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail("runProgram: RLIMIT_FSIZE refused\n");
  }
  if (options.openFileLimit) {
    const rlimit limit{*options.openFileLimit, *options.openFileLimit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) fail("runProgram: RLIMIT_NOFILE refused\n");
  }
  // Through the descriptor opened before the user changed, so the program's
  // own directory need not be open to that user.
  fexecve(programFd, argv, environ);
  if (errno == ENOEXEC && !emulated.argv.empty() && fcntl(kEmulatedProgramFd, F_SETFD, 0) == 0) {
    execvp(emulated.argv[0], emulated.argv.data());
  }
  fail("runProgram: exec failed\n");
}

}  // namespace

StartedProgram::StartedProgram(const std::string& program, const std::string& dir,
                               const BinaryOptions& options) {
  const std::string path = located(program);
  timeLimitSeconds_ = options.timeLimitSeconds;
  const int programFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (programFd < 0) throw std::runtime_error("cannot open " + path);
  // Built before the fork: the child may not allocate.
  std::vector<std::string> words{std::filesystem::path(path).filename().string()};
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const EmulatedExec emulated(options.arguments);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) startChild(programFd, argv.data(), emulated, dir, options, out[1], err[1]);
  close(programFd);
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

// A program never finished is waited for quietly.
StartedProgram::~StartedProgram() {
  if (pid_ <= 0) return;
  close(outFd_);
  close(errFd_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

BinaryRun StartedProgram::finish() {
  BinaryRun run;
  collect(outFd_, errFd_, pid_, timeLimitSeconds_, run);
  close(outFd_);
  close(errFd_);
  int status = 0;
  rusage usage{};
  while (wait4(pid_, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  pid_ = -1;
  run.maxResidentKib = usage.ru_maxrss;
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

BinaryRun runProgram(const std::string& program, const std::string& dir,
                     const BinaryOptions& options) {
  return StartedProgram(program, dir, options).finish();
}

}  // namespace tierling::testing

// Fails the file operations of a full run one at a time: every kind of call
// at every turn at which the run makes it, with ENOSPC, EIO and EACCES, and
// every write once more as a short write. Each run starts from a fresh copy of
// the board and must end with the error's report, placed in the stage whose
// file the failing call was on; leave no descriptor open; and leave the
// board's files sound (see testing/sweep_fixture.h). A second, fault-free run
// on what it left must bring USERS.DAT to what one clean run makes of it, and
// tierling --undo on what it left must put every board file back as it was
// before the run; both run where the failing run left the board, since the
// journal trusts only the board it was written on (not a copy), so the
// failing run is made once more for the undo. The undo journal's own calls
// (its search for an earlier run's journal, its reads, its writes and the
// flushes) are failed as well.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_error.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/syscalls.h"
#include "run/report.h"
#include "run/undo.h"
#include "testing/fake_terminal.h"
#include "testing/fault_syscalls.h"
#include "testing/forwarding_syscalls.h"
#include "testing/in_process_run.h"
#include "testing/record_layout.h"
#include "testing/scratch_dir.h"
#include "testing/sweep_fixture.h"

namespace tierling {
namespace {

using testing::BoardTree;
using testing::Call;
using testing::Fault;
using testing::FaultySyscalls;
using testing::ScratchDir;

// Every call but RealPath, which mostly names a file in a failure's detail (a
// failing one leaves the host path as it was built); where it resolves a
// path for the undo journal, its failure is the platform tests' to show.
constexpr Call kAllCalls[] = {Call::Open,      Call::Close, Call::Pread,  Call::Pwrite,
                              Call::Ftruncate, Call::Fstat, Call::Stat,   Call::ListDirectory,
                              Call::FcntlLock, Call::Flock, Call::Access, Call::Fsync,
                              Call::Rename,    Call::Unlink};

const char* callName(Call call) {
  static const std::map<Call, const char*> kNames = {
      {Call::Open, "Open"},           {Call::Close, "Close"},
      {Call::Pread, "Pread"},         {Call::Pwrite, "Pwrite"},
      {Call::Ftruncate, "Ftruncate"}, {Call::Fstat, "Fstat"},
      {Call::Stat, "Stat"},           {Call::ListDirectory, "ListDirectory"},
      {Call::FcntlLock, "FcntlLock"}, {Call::Flock, "Flock"},
      {Call::Access, "Access"},       {Call::RealPath, "RealPath"},
      {Call::Fsync, "Fsync"},         {Call::Rename, "Rename"},
      {Call::Unlink, "Unlink"}};
  return kNames.at(call);
}

// The errors every call is failed with, and the run's error for each.
struct InjectedError {
  int number;
  const char* name;
  RunError error;
};
constexpr InjectedError kErrors[] = {
    {ENOSPC, "ENOSPC", RunError::DiskFull},
    {EIO, "EIO", RunError::DeviceIoError},
    {EACCES, "EACCES", RunError::PathFileAccessError},
};

// One call of the clean run: its kind, the board path it was on, its flags
// (an open's flags, fcntl's command, access's mode; for a call on a
// descriptor, the flags of the open that made it), which open of that path
// made the descriptor (1 for the first), whether the descriptor only looked
// for other processes' locks, whether the call only chose how a path is shown
// in messages, and the stage of the run that made it.
struct CallSeen {
  Call call;
  std::string path;
  int flags = 0;
  int ordinal = 0;
  bool lockProbe = false;
  bool forMessages = false;
  Stage stage = Stage::Start;
};

// Syscalls that pass every call on and write down each one.
class CallRecorder : public testing::ForwardingSyscalls {
 public:
  explicit CallRecorder(Syscalls& next) : ForwardingSyscalls(next) {}

  int openAt(int directory, const char* name, int flags, mode_t mode) override {
    const std::string path = pathIn(directory, name);
    const int ordinal = ++opens_[path];
    seen.push_back({Call::Open, path, flags, ordinal});
    const int fd = ForwardingSyscalls::openAt(directory, name, flags, mode);
    if (fd >= 0) descriptors_[fd] = {seen.back(), seen.size() - 1};
    return fd;
  }
  int close(int fd) override {
    note(Call::Close, fd);
    descriptors_.erase(fd);
    return ForwardingSyscalls::close(fd);
  }
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override {
    note(Call::Pread, fd);
    return ForwardingSyscalls::pread(fd, buffer, size, offset);
  }
  ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override {
    note(Call::Pwrite, fd);
    return ForwardingSyscalls::pwrite(fd, buffer, size, offset);
  }
  int ftruncate(int fd, off_t length) override {
    note(Call::Ftruncate, fd);
    return ForwardingSyscalls::ftruncate(fd, length);
  }
  int fstat(int fd, struct stat* info) override {
    note(Call::Fstat, fd);
    return ForwardingSyscalls::fstat(fd, info);
  }
  int statAt(int directory, const char* name, struct stat* info, int flags) override {
    const std::string path = pathIn(directory, name);
    // A directory on the way, just opened, is asked whether its name is a
    // link: only its host path in messages depends on the answer.
    const bool forMessages = (flags & AT_SYMLINK_NOFOLLOW) != 0 && !seen.empty() &&
                             seen.back().call == Call::Open && seen.back().path == path &&
                             (seen.back().flags & O_DIRECTORY) != 0;
    seen.push_back({.call = Call::Stat, .path = path, .flags = flags, .forMessages = forMessages});
    return ForwardingSyscalls::statAt(directory, name, info, flags);
  }
  int listDirectory(int directory, std::vector<std::string>& names) override {
    seen.push_back({Call::ListDirectory, pathOf(directory)});
    return ForwardingSyscalls::listDirectory(directory, names);
  }
  int fsync(int fd) override {
    note(Call::Fsync, fd);
    return ForwardingSyscalls::fsync(fd);
  }
  int renameAt(int fromDirectory, const char* from, int toDirectory, const char* to) override {
    seen.push_back({Call::Rename, pathIn(fromDirectory, from)});
    return ForwardingSyscalls::renameAt(fromDirectory, from, toDirectory, to);
  }
  int unlinkAt(int directory, const char* name) override {
    seen.push_back({Call::Unlink, pathIn(directory, name)});
    return ForwardingSyscalls::unlinkAt(directory, name);
  }
  int realPath(const char* path, std::string& resolved) override {
    seen.push_back({Call::RealPath, path});
    return ForwardingSyscalls::realPath(path, resolved);
  }
  int fcntlLock(int fd, int command, struct flock* lock) override {
    // Asking whether another process holds a lock marks the descriptor, from
    // its open on, as a lock probe's.
    if (command == F_OFD_GETLK) markLockProbe(fd);
    note(Call::FcntlLock, fd);
    seen.back().flags = command;
    return ForwardingSyscalls::fcntlLock(fd, command, lock);
  }
  int flock(int fd, int operation) override {
    note(Call::Flock, fd);
    return ForwardingSyscalls::flock(fd, operation);
  }
  int accessAt(int directory, const char* name, int mode) override {
    seen.push_back({Call::Access, pathIn(directory, name), mode});
    return ForwardingSyscalls::accessAt(directory, name, mode);
  }

  std::vector<CallSeen> seen;

 private:
  // An open descriptor: its open, and where that open is in `seen`.
  struct Opened {
    CallSeen open;
    std::size_t index = 0;
  };

  void note(Call call, int fd) {
    const CallSeen& opened = descriptors_[fd].open;
    seen.push_back({call, pathOf(fd), opened.flags, opened.ordinal, opened.lockProbe});
  }
  void markLockProbe(int fd) {
    const auto found = descriptors_.find(fd);
    if (found == descriptors_.end()) return;
    found->second.open.lockProbe = true;
    seen[found->second.index].lockProbe = true;
  }

  std::map<std::string, int> opens_;
  std::map<int, Opened> descriptors_;
};

struct RunResult {
  int status = -1;
  std::string output;
  BoardTree board;
};

// One in-process run on the board that lies in `dir` now, as an earlier run
// left it: the journal a run leaves belongs to that board, not to a copy.
RunResult runInPlace(const ScratchDir& dir, Syscalls& syscalls) {
  const std::string root = dir.at("board");
  RunResult result;
  {
    const testing::CurrentDirectory inBoard(root);
    const testing::InProcessRun run = testing::runOnPosix(syscalls);
    result.status = run.status;
    result.output = run.output;
  }
  result.board = testing::readTree(root);
  return result;
}

// One in-process run on a fresh copy of `board`, laid out in `dir`.
RunResult runOn(const BoardTree& board, const ScratchDir& dir, Syscalls& syscalls) {
  const std::string root = dir.at("board");
  std::filesystem::remove_all(root);
  std::filesystem::create_directory(root);
  testing::writeTree(root, board);
  return runInPlace(dir, syscalls);
}

bool endsWithIgnoringCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// The stage whose work a call on the file `path` is, worked out from the
// file: TIERLING.CFG is the configuration's; USERS.DAT is locked and read by
// the load, and written, flushed and closed by the update, whose write access the
// check before writing asks for in the update's name; RANKLOG.TXT is the
// log's and promoted.ans the bulletin's; the templates and the message base
// are the mail's, but for the message base's closes, which come at the
// closing. The check's question whether LOGS, misc or msgs lets a missing
// file be made (asked of the directory itself) is that file's stage's.
// Nothing when the path names none.
std::optional<Stage> stageOfFileCall(Call call, std::string_view path) {
  const auto is = [&](std::string_view name) { return endsWithIgnoringCase(path, name); };
  if (is("tierling.cfg")) return Stage::Configuration;
  if (is("users.dat")) {
    const bool writes = call == Call::Pwrite || call == Call::Ftruncate || call == Call::Close ||
                        call == Call::Access || call == Call::Fsync;
    return writes ? Stage::Update : Stage::Load;
  }
  if (call == Call::Access && is("/logs")) return Stage::Log;
  if (call == Call::Access && is("/misc")) return Stage::Bulletin;
  if (call == Call::Access && is("/msgs")) return Stage::Mail;
  if (is("ranklog.txt")) return Stage::Log;
  if (is("promoted.ans")) return Stage::Bulletin;
  if (is("email.hdr") || is("email.dat")) {
    return call == Call::Close ? Stage::Closing : Stage::Mail;
  }
  if (is("hdrsup.dat") || is("emailsup.dat")) return Stage::Mail;
  return std::nullopt;
}

// A call on a descriptor of a directory: the file system opens each
// directory on the way to a board file once, holds it until it goes, and
// flushes a directory's entries through it.
bool onDirectory(const CallSeen& call) { return (call.flags & O_DIRECTORY) != 0; }

// A call of the undo journal's: on TIERLING.UND (or the name a torn one is
// set aside under), the question whether the current directory lets it be
// made, or the flush of a directory's entries (the journal's own, those of
// the files the run made, those a rollback removed).
bool isJournalCall(const CallSeen& call) {
  return endsWithIgnoringCase(call.path, "tierling.und") ||
         endsWithIgnoringCase(call.path, "tierling.unx") ||
         (call.path == "." && call.call == Call::Access) ||
         (call.call == Call::Fsync && onDirectory(call));
}

// A call that looks a DOS path up, for the operation that follows it: a stat
// or a directory listing, the open of a directory on the way and the look at
// what it is, and the current directory's host path.
bool isLookUp(const CallSeen& call) {
  return call.call == Call::Stat || call.call == Call::ListDirectory ||
         call.call == Call::RealPath ||
         ((call.call == Call::Open || call.call == Call::Fstat) && onDirectory(call));
}

bool isTemplate(const CallSeen& call) {
  return endsWithIgnoringCase(call.path, "hdrsup.dat") ||
         endsWithIgnoringCase(call.path, "emailsup.dat");
}

bool isMessageBase(const CallSeen& call) {
  return endsWithIgnoringCase(call.path, "email.hdr") ||
         endsWithIgnoringCase(call.path, "email.dat");
}

bool isUserFileLock(const CallSeen& call) {
  return endsWithIgnoringCase(call.path, "users.dat") && call.ordinal == 1;
}

template <typename Test>
std::ptrdiff_t lastIndex(const std::vector<CallSeen>& calls, Test test) {
  for (std::ptrdiff_t k = std::ssize(calls) - 1; k >= 0; --k) {
    if (test(calls[static_cast<std::size_t>(k)])) return k;
  }
  return -1;
}

// The journal's own parts of the run, worked out from its calls: before the
// load's open of USERS.DAT, its calls look for an earlier run's journal (the
// rollback); after the mail's templates are read for the notices, up to the
// close of the journal written (and the flush of its directory entry, where
// the journal is new), it reads what the board holds and writes the journal;
// after the message base is closed, it flushes the entries of the files the
// run made and marks the journal complete. Everything then belongs to the
// journal but the close of USERS.DAT's lock and the closes of the held
// directories, which come as the run ends.
::testing::AssertionResult assignJournalStages(std::vector<CallSeen>& calls) {
  const std::ptrdiff_t load = std::find_if(calls.begin(), calls.end(),
                                           [](const CallSeen& c) {
                                             return c.call == Call::Open &&
                                                    endsWithIgnoringCase(c.path, "users.dat") &&
                                                    c.ordinal == 2;
                                           }) -
                              calls.begin();
  const std::ptrdiff_t composed = lastIndex(calls, isTemplate);
  std::ptrdiff_t written =
      std::find_if(calls.begin() + std::max<std::ptrdiff_t>(composed, 0), calls.end(),
                   [](const CallSeen& c) {
                     return c.call == Call::Close && endsWithIgnoringCase(c.path, "tierling.und");
                   }) -
      calls.begin();
  if (written + 1 < std::ssize(calls)) {
    const CallSeen& next = calls[static_cast<std::size_t>(written + 1)];
    if (next.call == Call::Fsync && next.path == ".") ++written;
  }
  const std::ptrdiff_t closed = lastIndex(calls, isMessageBase);
  if (load == std::ssize(calls) || composed < load || written == std::ssize(calls) ||
      closed < written) {
    return ::testing::AssertionFailure() << "the run's calls are not in the journal's order";
  }
  for (std::ptrdiff_t k = 0; k < std::ssize(calls); ++k) {
    CallSeen& call = calls[static_cast<std::size_t>(k)];
    if (k < load && call.stage == Stage::Journal) call.stage = Stage::Rollback;
    const bool building = k > composed && k <= written;
    const bool finishing = k > closed && !isUserFileLock(call) && !onDirectory(call);
    if (building || finishing) call.stage = Stage::Journal;
  }
  return ::testing::AssertionSuccess();
}

// Gives every call of a clean run its stage. A lookup is made for the open,
// or the check's question to the system, that follows it, and is that call's
// stage; but a stat of a board file that no call on the same path follows
// asks what is at the name (the check's look at the old bulletin's length)
// and is that file's stage. The held directories are closed quietly as the
// run ends, once its stages are done.
::testing::AssertionResult assignStages(std::vector<CallSeen>& calls) {
  std::optional<Stage> nextOpen;
  for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
    std::optional<Stage> stage;
    const std::optional<Stage> fileStage = stageOfFileCall(call->call, call->path);
    const bool followedOnItsPath = call != calls.rbegin() && std::prev(call)->path == call->path;
    const bool asksWhatIsThere = call->call == Call::Stat && !followedOnItsPath && fileStage;
    if (isJournalCall(*call)) {
      stage = Stage::Journal;
    } else if (call->call == Call::Close && onDirectory(*call)) {
      stage = Stage::Closing;
    } else if (isLookUp(*call) && !asksWhatIsThere) {
      stage = nextOpen;
    } else {
      stage = fileStage;
    }
    if (!stage) {
      return ::testing::AssertionFailure() << "no stage for a call on \"" << call->path
                                           << "\" (kind " << static_cast<int>(call->call) << ")";
    }
    call->stage = *stage;
    if (call->call == Call::Open || call->call == Call::Access || isJournalCall(*call)) {
      nextOpen = stage;
    }
  }
  return assignJournalStages(calls);
}

// EACCES on a read-write open. The log's open appends and has no fallback;
// every other read-write open is for byte access and tries write-only next,
// which the system grants. A file the run reads then fails at its first read;
// a file it only writes is written through the write-only descriptor, and the
// run ends normally with the board as a clean run leaves it. USERS.DAT's
// first open is its lock's, which needs no read access either.
struct WriteOnlyFallback {
  std::string_view file;
  bool runEndsNormally;
};
constexpr WriteOnlyFallback kWriteOnlyFallbacks[] = {
    {"users.dat", false},
    {"promoted.ans", true},
    {"email.hdr", true},
    {"email.dat", true},
};

// A descriptor that only looks for other processes' locks: opened read-only,
// asked whether another process holds a lock, closed quietly.
bool isLockProbe(const CallSeen& call) { return call.lockProbe; }

// Faults that the run goes on from, ending normally with the board a clean
// run leaves:
// - the write-only fallbacks above that need no read;
// - EACCES on a lock probe's open, which passes the look over;
// - EACCES on asking for read and write access to a file opened for byte
//   access, which asks for write access alone next, as the open tries
//   write-only next;
// - a failing close of a descriptor closed quietly: a lock probe's, the lock
//   of USERS.DAT at the end of the run, and a held directory's as the file
//   system goes;
// - a failing look that only chooses how a path is shown in messages, which
//   then shows the path the system resolves.
bool runGoesOn(const Fault& fault, const CallSeen& call) {
  if (call.forMessages) return true;
  if (fault.call == Call::Open && fault.error == EACCES) {
    if (isLockProbe(call) || isUserFileLock(call)) return true;
    if ((call.flags & O_ACCMODE) != O_RDWR) return false;
    for (const WriteOnlyFallback& fallback : kWriteOnlyFallbacks) {
      if (endsWithIgnoringCase(call.path, fallback.file)) return fallback.runEndsNormally;
    }
    return false;
  }
  if (fault.call == Call::Access && fault.error == EACCES && call.flags == (R_OK | W_OK)) {
    return std::any_of(std::begin(kWriteOnlyFallbacks), std::end(kWriteOnlyFallbacks),
                       [&](const WriteOnlyFallback& fallback) {
                         return endsWithIgnoringCase(call.path, fallback.file);
                       });
  }
  return fault.call == Call::Close &&
         (isLockProbe(call) || isUserFileLock(call) || onDirectory(call));
}

// What the report must say: the error, the stage the failing call belongs
// to, and an operation that fits the call.
struct Expected {
  RunError error;
  Stage stage;
  std::vector<Operation> operations;
  bool endsNormally = false;
};

const std::vector<Operation> kOpens = {Operation::OpenLines, Operation::OpenAppend,
                                       Operation::OpenWriteText, Operation::OpenBytes,
                                       Operation::OpenExistingBytes};

// The operation named in the report for a failing call. The first operation
// on a DOS path looks it up, whatever the operation: opening, stating and
// listing the directories on the way, which are held from then on, and
// stating the last name. Access and the lock calls are made while an open, a
// lock or a probe takes the file; a failing fstat is a file's length, or the
// look at what a new descriptor reached; ftruncate cuts a file back, or
// empties one opened for writing text once it is locked. A probe that finds
// a file the system would open only for reading stands in for its first write.
std::vector<Operation> operationsFor(Call call) {
  std::vector<Operation> lookUp = kOpens;
  lookUp.insert(lookUp.end(), {Operation::ResolvePath, Operation::RenameFile, Operation::RemoveFile,
                               Operation::FlushDirectory});
  switch (call) {
    case Call::Pread: return {Operation::ReadBytes};
    case Call::Pwrite: return {Operation::WriteBytes};
    case Call::Close: return {Operation::CloseFile};
    case Call::Ftruncate: return {Operation::CutBack, Operation::OpenWriteText};
    case Call::Fstat: lookUp.push_back(Operation::FileLength); return lookUp;
    case Call::Access: {
      std::vector<Operation> operations = kOpens;
      operations.push_back(Operation::WriteBytes);
      return operations;
    }
    case Call::Open:
    case Call::Stat:
    case Call::ListDirectory:
    case Call::RealPath: return lookUp;
    case Call::FcntlLock:
    case Call::Flock: return kOpens;
    case Call::Fsync: return {Operation::FlushFile, Operation::FlushDirectory};
    case Call::Rename: return {Operation::RenameFile};
    case Call::Unlink: return {Operation::RemoveFile};
  }
  return {};
}

// Every failure maps straight to its error: ENOSPC and a short write to "Disk
// full", EIO to "Device I/O error", EACCES to "Path/File access error". That
// holds for a stat or a directory listing too: of their errors only ENOENT,
// a name not there, is taken otherwise. The exceptions: a read-write open of
// USERS.DAT that falls back to write-only and then fails at its first read,
// the faults a run goes on from (above), and EACCES on taking a record lock,
// which is what the system says when another process holds one.
Expected expectedFor(const Fault& fault, const CallSeen& call, const InjectedError& injected) {
  if (runGoesOn(fault, call)) return {RunError::PathFileAccessError, call.stage, {}, true};
  if (fault.call == Call::Open && fault.error == EACCES && (call.flags & O_ACCMODE) == O_RDWR &&
      endsWithIgnoringCase(call.path, "users.dat")) {
    return {RunError::PathFileAccessError, call.stage, {Operation::ReadBytes}};
  }
  if (fault.call == Call::FcntlLock && fault.error == EACCES && call.flags == F_OFD_SETLK) {
    return {RunError::PermissionDenied, call.stage, kOpens};
  }
  return {fault.shortWrite ? RunError::DiskFull : injected.error, call.stage,
          operationsFor(fault.call)};
}

// "" when the report is the one expected, else what is wrong with it.
std::string reportProblem(const RunResult& run, const Expected& expected) {
  if (expected.endsNormally) {
    return run.status == 0 && run.output.empty()
               ? ""
               : "expected a normal end, got status " + std::to_string(run.status);
  }
  if (run.status != static_cast<int>(expected.error)) {
    return "status " + std::to_string(run.status) + ", expected " +
           std::to_string(static_cast<int>(expected.error));
  }
  for (const Operation operation : expected.operations) {
    const std::string line = fatalErrorLine(expected.error, formatPlace(expected.stage, operation));
    if (run.output == "\n" + line + "\n") return "";
  }
  return "unexpected report: " + run.output + " (expected stage " +
         std::to_string(static_cast<int>(expected.stage)) + ")";
}

struct CleanRun {
  RunResult result;
  std::map<Call, std::vector<CallSeen>> calls;  // in order, by kind
};

class FaultSweep {
 public:
  FaultSweep(const testing::SweepBoard& board, const ScratchDir& dir) : board_(board), dir_(dir) {}

  void learn() {
    FaultySyscalls counting;
    CallRecorder recorder(counting);
    clean_.result = runOn(board_.tree, dir_, recorder);
    ASSERT_EQ(clean_.result.status, 0) << clean_.result.output;
    ASSERT_EQ(counting.faultsHit(), 0);
    ASSERT_EQ(counting.openFiles(), 0);
    ASSERT_TRUE(assignStages(recorder.seen));
    for (const CallSeen& call : recorder.seen) clean_.calls[call.call].push_back(call);
    for (const Call call : kAllCalls) {
      ASSERT_EQ(static_cast<std::size_t>(counting.calls(call)), clean_.calls[call].size());
    }
    const std::string* headers = clean_.result.board.find(testing::kHeadersFile);
    const std::string* oldHeaders = board_.tree.find(testing::kHeadersFile);
    ASSERT_NE(headers, nullptr);
    // 20 flagged users: the bulletin shows 15 of them, all 20 get a message.
    ASSERT_EQ(headers->size() - (oldHeaders ? oldHeaders->size() : 0),
              20 * testing::EmailHdr::kRecord);
  }

  void sweep() {
    for (const Call call : kAllCalls) {
      const std::vector<CallSeen>& calls = clean_.calls[call];
      for (std::size_t n = 1; n <= calls.size() && failures_ < kFailuresShown; ++n) {
        for (const InjectedError& injected : kErrors) {
          tryFault({.call = call, .error = injected.number, .nth = static_cast<int>(n)},
                   calls[n - 1], injected);
        }
        if (call == Call::Pwrite) {
          tryFault({.call = call, .nth = static_cast<int>(n), .shortWrite = true}, calls[n - 1],
                   kErrors[0]);
        }
      }
    }
  }

  void describe(std::ostream& out) const {
    out << board_.name << ": " << faultsTried_ << " faults (calls of a clean run:";
    for (const Call call : kAllCalls) {
      out << " " << callName(call) << " " << clean_.calls.at(call).size();
    }
    out << "), " << normalEnds_ << " runs went on to a normal end, " << tornTitles_
        << " left a torn title\n";
  }

  int faultsTried() const { return faultsTried_; }
  int runs() const { return runs_; }

 private:
  static constexpr int kFailuresShown = 20;

  void tryFault(const Fault& fault, const CallSeen& call, const InjectedError& injected) {
    ++faultsTried_;
    const std::vector<std::string> problems = problemsWith(fault, call, injected);
    if (problems.empty()) return;
    ++failures_;
    std::string all;
    for (const std::string& problem : problems) all += "\n  " + problem;
    ADD_FAILURE() << board_.name << ": " << callName(fault.call) << " #" << fault.nth << " on "
                  << call.path
                  << (fault.shortWrite ? " written short"
                                       : std::string(" fails with ") + injected.name)
                  << all;
  }

  // Runs with `fault` and says what is wrong with the outcome.
  std::vector<std::string> problemsWith(const Fault& fault, const CallSeen& call,
                                        const InjectedError& injected) {
    FaultySyscalls syscalls;
    syscalls.inject(fault);
    const RunResult run = runOn(board_.tree, dir_, syscalls);
    const Expected expected = expectedFor(fault, call, injected);
    runs_ += expected.endsNormally ? 2 : 4;
    const bool mayTear = fault.shortWrite && endsWithIgnoringCase(call.path, "users.dat");
    // The bulletin's one write, cut short, leaves its start over the old
    // bulletin; a failing cut leaves the new bulletin before the old tail.
    const bool onBulletin = endsWithIgnoringCase(call.path, "promoted.ans");
    const ::testing::AssertionResult sound =
        expected.endsNormally
            ? testing::boardMatches(board_.tree, run.board, clean_.result.board, false)
            : testing::boardSound(board_.tree, run.board, clean_.result.board,
                                  {.tornUserField = mayTear,
                                   .bulletinTail = onBulletin && fault.call == Call::Ftruncate,
                                   .tornBulletin = onBulletin && fault.shortWrite});
    normalEnds_ += expected.endsNormally ? 1 : 0;
    tornTitles_ += mayTear && !userFileWhole(run.board) ? 1 : 0;
    std::vector<std::string> problems = {
        reportProblem(run, expected),
        syscalls.faultsHit() == 1 ? "" : "faults hit: " + std::to_string(syscalls.faultsHit()),
        syscalls.openFiles() == 0 ? "" : "files left open: " + std::to_string(syscalls.openFiles()),
        sound ? "" : sound.message(),
        rerunProblem(),
        expected.endsNormally ? "" : undoProblem(fault, run.board),
    };
    std::erase(problems, "");
    return problems;
  }

  // Every field of USERS.DAT as before or as after a clean run.
  bool userFileWhole(const BoardTree& left) const {
    return testing::userFileSound(*board_.tree.find(testing::kUserFile),
                                  *left.find(testing::kUserFile),
                                  *clean_.result.board.find(testing::kUserFile), false);
  }

  // tierling --undo on what the failure left puts the board back as before
  // the run. The journal trusts only the board it was written on, so the
  // failing run is made again on a fresh copy, which it must leave as the
  // first time, and the undo follows it there.
  std::string undoProblem(const Fault& fault, const BoardTree& left) {
    FaultySyscalls syscalls;
    syscalls.inject(fault);
    const RunResult again = runOn(board_.tree, dir_, syscalls);
    if (testing::withoutJournals(again.board).files != testing::withoutJournals(left).files) {
      return "the same failure made again leaves the board otherwise";
    }
    const std::string root = dir_.at("board");
    int status = -1;
    testing::FakeTerminal terminal;
    {
      const testing::CurrentDirectory inBoard(root);
      const std::unique_ptr<FileSystem> files = newPosixFileSystem(realSyscalls());
      status = runUndo(*files, terminal);
    }
    const BoardTree undone = testing::readTree(root);
    if (status != 0) return "tierling --undo after it: status " + std::to_string(status);
    if (testing::withoutJournals(undone).files != testing::withoutJournals(board_.tree).files) {
      return "tierling --undo after it leaves the board otherwise than before the run: " +
             terminal.errors;
    }
    return "";
  }

  // A fault-free run on what the failure left, where it left it, writes
  // USERS.DAT as one clean run does.
  std::string rerunProblem() {
    RunResult again = runInPlace(dir_, realSyscalls());
    if (again.status != 0) return "the run after it failed: " + again.output;
    const std::string* users = again.board.find(testing::kUserFile);
    if (users == nullptr || *users != *clean_.result.board.find(testing::kUserFile)) {
      return "the run after it leaves USERS.DAT otherwise than one clean run";
    }
    return "";
  }

  const testing::SweepBoard& board_;
  const ScratchDir& dir_;
  CleanRun clean_;
  int faultsTried_ = 0;
  int runs_ = 0;  // the runs with a fault, the runs after them and the undos
  int normalEnds_ = 0;
  int tornTitles_ = 0;
  int failures_ = 0;
};

TEST(FaultSweepTest, EveryFailingFileOperationEndsCleanly) {
  const auto start = std::chrono::steady_clock::now();
  const BoardTree sample = testing::readTree(std::string(TIERLING_SOURCE_DIR) + "/examples/board");
  const ScratchDir dir(ScratchDir::Where::InMemory);
  int faults = 0;
  int runs = 0;
  for (const testing::SweepBoard& board : testing::sweepBoards(sample)) {
    SCOPED_TRACE(board.name);
    FaultSweep sweep(board, dir);
    ASSERT_NO_FATAL_FAILURE(sweep.learn());
    sweep.sweep();
    sweep.describe(std::cout);
    faults += sweep.faultsTried();
    runs += sweep.runs();
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << faults << " faults, " << runs << " runs, in " << seconds << " s\n";
  ::testing::Test::RecordProperty("faults", faults);
}

}  // namespace
}  // namespace tierling

// The built programs started by root, as a cron job starts them: on a board
// that another user owns they take that user's rights and no more; on a board
// that root owns they trust nothing that another user could change. These
// tests hand boards to other users with chown, so they run as root only:
// uid 65534 (nobody) and uid 4242, which has no entry in the user database.

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "journal/journal_files.h"
#include "platform/posix/board_owner.h"
#include "platform/system.h"
#include "testing/board_fixture.h"
#include "testing/scratch_dir.h"
#include "testing/target_program.h"

namespace tierling {
namespace {

namespace fs = std::filesystem;

using testing::BinaryRun;
using testing::BoardDir;
using testing::BoardFile;
using testing::BoardFixture;
using testing::BoardPlan;
using testing::RunStop;
using testing::ScratchDir;

#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a board to another user"

struct Account {
  uid_t uid;
  gid_t gid;
};

std::string describe(const Account& account) {
  return "board of " + std::to_string(account.uid) + ":" + std::to_string(account.gid);
}

constexpr Account kNobody{65534, 65534};
// Known to no user database: only the numbers on the files name it.
constexpr Account kUnlisted{4242, 4242};
const Account kOwners[] = {kNobody, kUnlisted};

void give(const std::string& path, const Account& account) {
  ASSERT_EQ(lchown(path.c_str(), account.uid, account.gid), 0) << path;
}

// The board as a careful sysop leaves it, every entry given to `account`:
// directories 0755, files 0644, so that only the owner may write.
void giveBoard(const BoardFixture& board, const Account& account) {
  fs::permissions(board.root(), fs::perms(0755));
  give(board.root(), account);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(board.root())) {
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    give(entry.path().string(), account);
  }
}

// The entries under `root`, the root among them, that do not belong to `account`.
std::vector<std::string> notOwnedBy(const std::string& root, const Account& account) {
  std::vector<std::string> entries{root};
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    entries.push_back(entry.path().string());
  }
  std::vector<std::string> others;
  for (const std::string& path : entries) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || info.st_uid != account.uid ||
        info.st_gid != account.gid) {
      others.push_back(path);
    }
  }
  return others;
}

std::string report(const char* message, const char* place) {
  return std::string(message) + " in module TIERLING at address " + place;
}

TEST(OwnerRunTest, RunOnAUsersBoardMakesEveryFileAsThatUser) {
  SKIP_UNLESS_ROOT();
  for (const Account& owner : kOwners) {
    SCOPED_TRACE(describe(owner));
    ScratchDir dir;
    const BoardFixture board(dir.path());
    const BoardPlan plan = testing::threeFlaggedUsers();
    board.build(plan);
    giveBoard(board, owner);
    testing::checkBinaryRun(board, plan, {});
    // Made by the run: none of them was there before.
    for (const std::string& made :
         {dir.at(kJournalName), board.path(BoardFile::Log), board.path(BoardFile::Bulletin),
          board.path(BoardFile::Headers), board.path(BoardFile::Texts)}) {
      struct stat info {};
      ASSERT_EQ(lstat(made.c_str(), &info), 0) << made;
      EXPECT_EQ(info.st_uid, owner.uid) << made;
      EXPECT_EQ(info.st_gid, owner.gid) << made;
    }
    EXPECT_EQ(notOwnedBy(board.root(), owner), std::vector<std::string>{});
  }
}

// Root could write USERS.DAT; its owner cannot. The user file opens for
// reading only, so the check before writing meets record 1's title as a
// write to a read-only file and the run stops before anything changes.
TEST(OwnerRunTest, FileTheOwnerMayNotWriteStopsTheRunBeforeAnyWrite) {
  SKIP_UNLESS_ROOT();
  for (const Account& owner : kOwners) {
    SCOPED_TRACE(describe(owner));
    ScratchDir dir;
    const BoardFixture board(dir.path());
    const BoardPlan plan = testing::threeFlaggedUsers();
    board.build(plan);
    giveBoard(board, owner);
    give(board.path(BoardFile::Users), {0, 0});
    testing::checkBinaryRun(
        board, plan, {RunStop::BeforeWriting, 75, report("Path/File access error", "0005:0112")});
  }
}

// The preview reads as the board's owner too: what root alone may read stops
// it, and what root alone may write is a warning that a run would stop.
TEST(OwnerRunTest, PreviewOnAUsersBoardReadsAsThatUser) {
  SKIP_UNLESS_ROOT();
  ScratchDir dir;
  const BoardFixture board(dir.path());
  board.build(testing::threeFlaggedUsers());
  giveBoard(board, kNobody);
  const std::string configuration = board.path(BoardFile::Configuration);
  const std::string users = board.path(BoardFile::Users);
  EXPECT_EQ(testing::runProgram(TIERLING_PREVIEW_BINARY, board.root()).exitStatus, 0);

  give(configuration, {0, 0});
  fs::permissions(configuration, fs::perms(0600));
  const BinaryRun unreadable = testing::runProgram(TIERLING_PREVIEW_BINARY, board.root());
  EXPECT_EQ(unreadable.exitStatus, 75);
  EXPECT_EQ(unreadable.output, "");
  EXPECT_TRUE(unreadable.errors.starts_with(report("Path/File access error", "0002:0101") +
                                            "\ntierling-preview: "))
      << unreadable.errors;

  fs::permissions(configuration, fs::perms(0644));
  give(users, {0, 0});
  const BinaryRun warned = testing::runProgram(TIERLING_PREVIEW_BINARY, board.root());
  EXPECT_EQ(warned.exitStatus, 3);
  EXPECT_NE(warned.errors.find("a run stops before it writes anything, with \"" +
                               report("Path/File access error", "0005:0112") + "\""),
            std::string::npos)
      << warned.errors;
}

struct RootBoardCase {
  const char* what;
  std::function<void(const BoardFixture&)> loosen;
  BoardDir refused;
  const char* fault;  // the start of the reason
};

// Root stays root on its own board, and refuses a directory another user may
// change, where that user could slip in a link to any file of the system.
TEST(OwnerRunTest, RootOnItsOwnBoardRefusesWhatOthersCouldChange) {
  SKIP_UNLESS_ROOT();
  {
    SCOPED_TRACE("nothing another user could change");
    ScratchDir dir;
    const BoardFixture board(dir.path());
    const BoardPlan plan = testing::threeFlaggedUsers();
    board.build(plan);
    giveBoard(board, {0, 0});
    testing::checkBinaryRun(board, plan, {});
  }
  const RootBoardCase kCases[] = {
      {"msgs writable by its group",
       [](const BoardFixture& board) {
         give(board.path(BoardDir::Msgs), {0, kNobody.gid});
         fs::permissions(board.path(BoardDir::Msgs), fs::perms(0775));
       },
       BoardDir::Msgs,
       "its group (gid 65534) may write it, and so add, remove or replace its files"},
      {"the data directory of another user",
       [](const BoardFixture& board) { give(board.path(BoardDir::Data), kNobody); }, BoardDir::Data,
       "it belongs to uid 65534, not to root"},
  };
  for (const RootBoardCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const BoardFixture board(dir.path());
    board.build(testing::threeFlaggedUsers());
    giveBoard(board, {0, 0});
    c.loosen(board);
    board.age();
    const testing::TreeSnapshot before = testing::snapshotTree(board.root());
    const BinaryRun run = testing::runBinary(board.root());
    EXPECT_TRUE(testing::untouched(before, testing::snapshotTree(board.root())));
    EXPECT_EQ(run.exitStatus, 70);
    EXPECT_NE(run.output.find(report("Permission denied", "")), std::string::npos) << run.output;
    const std::string refused = fs::canonical(board.path(c.refused)).string();
    EXPECT_TRUE(run.errors.starts_with("tierling: ") &&
                std::count(run.errors.begin(), run.errors.end(), '\n') == 1 &&
                run.errors.find(refused) != std::string::npos &&
                run.errors.find(": Permission denied: " + std::string(c.fault) + "; ") !=
                    std::string::npos)
        << run.errors;
  }
}

// ---------------------------------------------------------------------------
// The change of identity itself, in a child process of the test.

// What `body` returns, run in a child process whose current directory is
// `dir`; the test's own process keeps its identity.
std::string inChild(const std::string& dir, const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    const std::string text = chdir(dir.c_str()) == 0 ? body() : "chdir failed";
    const bool written =
        write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  return text;
}

// "uid 65534 65534 65534, gid 65534 65534 65534, groups 65534": the real,
// effective and saved ids and the groups, as the system reports them.
std::string identity() {
  uid_t users[3];
  gid_t groups[3];
  gid_t supplementary[256];
  const int count = getgroups(256, supplementary);
  if (getresuid(&users[0], &users[1], &users[2]) != 0 ||
      getresgid(&groups[0], &groups[1], &groups[2]) != 0 || count < 0) {
    return "unknown";
  }
  std::string text = "uid";
  for (const uid_t user : users) text += " " + std::to_string(user);
  text += ", gid";
  for (const gid_t group : groups) text += " " + std::to_string(group);
  text += ", groups";
  for (int k = 0; k < count; ++k) text += " " + std::to_string(supplementary[k]);
  return text;
}

std::string identityAfterActing() {
  try {
    actAsBoardOwner();
    return identity();
  } catch (const FatalError& failure) {
    return std::string("failed: ") + messageText(failure.error()) + " " +
           formatPlace(Stage::Start, failure.operation()) + ": " + failure.detail().about + ": " +
           failure.detail().reason;
  }
}

TEST(OwnerRunTest, StartedByRootTakesTheDirectorysOwnerAndGroupForGood) {
  SKIP_UNLESS_ROOT();
  struct Case {
    Account directory;
    const char* identity;
  };
  const Case kCases[] = {
      {kNobody, "uid 65534 65534 65534, gid 65534 65534 65534, groups 65534"},
      {kUnlisted, "uid 4242 4242 4242, gid 4242 4242 4242, groups 4242"},
      // The directory's group, whatever the owner's own may be.
      {{4242, 100}, "uid 4242 4242 4242, gid 100 100 100, groups 100"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(describe(c.directory));
    ScratchDir dir;
    give(dir.path(), c.directory);
    EXPECT_EQ(inChild(dir.path(), identityAfterActing), c.identity);
  }
}

// A directory of a user but of root's group: root's group would give the
// run rights the owner may not have, so the program stops as it is.
TEST(OwnerRunTest, DirectoryOfRootsGroupIsRefused) {
  SKIP_UNLESS_ROOT();
  ScratchDir dir;
  give(dir.path(), {4242, 0});
  const std::string acted = inChild(dir.path(), identityAfterActing);
  EXPECT_TRUE(acted.starts_with("failed: Permission denied 0000:011A: ")) << acted;
  EXPECT_NE(acted.find("root's group (gid 0)"), std::string::npos) << acted;
}

TEST(OwnerRunTest, RootStaysRootOnItsOwnBoardAndAUserStaysItself) {
  SKIP_UNLESS_ROOT();
  ScratchDir dir;
  EXPECT_EQ(inChild(dir.path(), identityAfterActing), identity());

  give(dir.path(), kUnlisted);
  const std::string asNobody = inChild(dir.path(), [] {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      return std::string("cannot become uid 65534");
    }
    const std::string acted = identityAfterActing();
    const std::optional<std::string> refused = takeIdentity(kUnlisted.uid, kUnlisted.gid);
    return acted + "; " + refused.value_or("taken");
  });
  EXPECT_EQ(asNobody,
            "uid 65534 65534 65534, gid 65534 65534 65534, groups; "
            "setgroups to gid 4242 alone: Operation not permitted");
}

// Root without the right to change its groups (a container may withhold it)
// cannot become the owner: the run must not go on as root.
TEST(OwnerRunTest, ChangeTheSystemRefusesIsPermissionDenied) {
  SKIP_UNLESS_ROOT();
  ScratchDir dir;
  give(dir.path(), kNobody);
  const std::string failure = inChild(dir.path(), [] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, caps) != 0) return std::string("capget failed");
    caps[0].effective &= ~(1U << CAP_SETGID);
    caps[0].permitted &= ~(1U << CAP_SETGID);
    if (syscall(SYS_capset, &header, caps) != 0) return std::string("capset failed");
    return identityAfterActing();
  });
  EXPECT_EQ(failure, "failed: Permission denied 0000:011A: the current directory (" +
                         fs::canonical(dir.path()).string() +
                         "): setgroups to gid 65534 alone: Operation not permitted");
}

// The same through the built programs, started without the right to change
// groups: their failure reports, and nothing opened; --version still answers.
TEST(OwnerRunTest, ProgramsReportAChangeTheSystemRefuses) {
  SKIP_UNLESS_ROOT();
  if (!testing::emulatorWords().empty()) GTEST_SKIP() << "setpriv cannot start an emulated program";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv here";
  ScratchDir dir;
  const BoardFixture board(dir.path());
  board.build(testing::threeFlaggedUsers());
  giveBoard(board, kNobody);
  board.age();
  const testing::TreeSnapshot before = testing::snapshotTree(board.root());
  const auto withoutSetgid = [&](const std::string& program, const char* argument = nullptr) {
    testing::BinaryOptions options{.arguments = {"--bounding-set=-setgid", program}};
    if (argument != nullptr) options.arguments.push_back(argument);
    return testing::runProgram("/usr/bin/setpriv", board.root(), options);
  };
  const std::string detail = "the current directory (" + fs::canonical(board.root()).string() +
                             "): Permission denied: setgroups to gid 65534 alone: Operation not "
                             "permitted\n";

  const BinaryRun run = withoutSetgid(TIERLING_BINARY);
  EXPECT_EQ(run.exitStatus, 70);
  EXPECT_EQ(run.output, "\n" + report("Permission denied", "0000:011A") + "\n");
  EXPECT_EQ(run.errors, "tierling: " + detail);

  const BinaryRun preview = withoutSetgid(TIERLING_PREVIEW_BINARY);
  EXPECT_EQ(preview.exitStatus, 70);
  EXPECT_EQ(preview.output, "");
  EXPECT_EQ(preview.errors,
            report("Permission denied", "0000:011A") + "\ntierling-preview: " + detail);

  EXPECT_EQ(withoutSetgid(TIERLING_BINARY, "--version").exitStatus, 0);
  EXPECT_EQ(withoutSetgid(TIERLING_PREVIEW_BINARY, "--version").exitStatus, 0);
  EXPECT_TRUE(testing::untouched(before, testing::snapshotTree(board.root())));
}

}  // namespace
}  // namespace tierling

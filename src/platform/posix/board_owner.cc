#include "platform/posix/board_owner.h"

#include <errno.h>
#include <grp.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "platform/system.h"
#include "text/code_page_437.h"

namespace tierling {
namespace {

constexpr uid_t kRoot = 0;

std::string failed(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

std::string idList(const std::vector<unsigned>& ids) {
  if (ids.empty()) return "none";
  std::string text;
  for (const unsigned id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
  return text;
}

// What the system reports after the change, against what was asked for.
std::optional<std::string> checkIdentity(uid_t user, gid_t group) {
  uid_t users[3];
  if (getresuid(&users[0], &users[1], &users[2]) != 0) return failed("getresuid", errno);
  if (users[0] != user || users[1] != user || users[2] != user) {
    return "the real, effective and saved user ids are " + idList({users[0], users[1], users[2]}) +
           " after the change, not uid " + std::to_string(user);
  }
  gid_t groups[3];
  if (getresgid(&groups[0], &groups[1], &groups[2]) != 0) return failed("getresgid", errno);
  if (groups[0] != group || groups[1] != group || groups[2] != group) {
    return "the real, effective and saved group ids are " +
           idList({groups[0], groups[1], groups[2]}) + " after the change, not gid " +
           std::to_string(group);
  }
  const int count = getgroups(0, nullptr);
  if (count < 0) return failed("getgroups", errno);
  std::vector<gid_t> supplementary(static_cast<std::size_t>(count));
  if (count > 0 && getgroups(count, supplementary.data()) != count) {
    return failed("getgroups", errno);
  }
  if (supplementary != std::vector<gid_t>{group}) {
    return "the groups are " +
           idList(std::vector<unsigned>(supplementary.begin(), supplementary.end())) +
           " after the change, not gid " + std::to_string(group) + " alone";
  }
  // Kept capabilities (a parent's securebits, say) would let the process
  // become root again: that must fail now.
  if (setuid(kRoot) == 0) return std::string("setuid(0) succeeded after the change");
  if (seteuid(kRoot) == 0) return std::string("seteuid(0) succeeded after the change");
  return std::nullopt;
}

std::string currentDirectoryPath() {
  std::vector<char> buffer(256);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

[[noreturn]] void refuse(std::string reason) {
  throw FatalError(RunError::PermissionDenied, Operation::ActAsOwner,
                   {"the current directory (" + withoutControlBytes(currentDirectoryPath()) + ")",
                    std::move(reason)});
}

bool groupMayWrite(const struct stat& info) {
  return (info.st_mode & S_IWGRP) != 0 && info.st_gid != kRoot;
}

bool othersMayWrite(const struct stat& info) { return (info.st_mode & S_IWOTH) != 0; }

// The account the board would be given: the file's owner where that is not
// root; the group that may write it where that is not root's.
std::string accountFor(const struct stat& info) {
  if (info.st_uid != kRoot) {
    return std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
  }
  if (groupMayWrite(info)) return "<owner>:" + std::to_string(info.st_gid);
  return "<owner>:<group>";
}

// The commands that leave `info` to root alone.
std::string rootAlone(const struct stat& info) {
  std::string commands;
  if (info.st_uid != kRoot) commands = "chown root:root";
  std::string who;
  if (info.st_uid == kRoot && groupMayWrite(info)) who += 'g';
  if (othersMayWrite(info)) who += 'o';
  if (!who.empty()) commands += (commands.empty() ? "" : ", ") + ("chmod " + who + "-w");
  return commands;
}

}  // namespace

bool rootGuardsBoard(uid_t effective, const struct stat& currentDirectory) {
  return effective == kRoot && currentDirectory.st_uid == kRoot;
}

std::optional<std::string> rootBoardRefusal(const struct stat& info, bool isDirectory) {
  std::string fault;
  if (info.st_uid != kRoot) {
    fault = "it belongs to uid " + std::to_string(info.st_uid) + ", not to root";
  } else if (groupMayWrite(info)) {
    fault = "its group (gid " + std::to_string(info.st_gid) + ") may write it";
  } else if (othersMayWrite(info)) {
    fault = "anyone may write it";
  } else {
    return std::nullopt;
  }
  // Who may write a directory may put any file in it, or a link to one.
  if (isDirectory && info.st_uid == kRoot) fault += ", and so add, remove or replace its files";
  // A directory for everyone, such as /tmp, is not to be closed: the board
  // belongs elsewhere.
  if (isDirectory && othersMayWrite(info) && (info.st_mode & S_ISVTX) != 0) {
    return fault +
           "; on a board that root owns, a run as root trusts only what root alone can "
           "change: keep the board's directories out of a directory that anyone may write, "
           "or give the board to its own account (chown -R) and let the runs take its rights";
  }
  return fault +
         "; on a board that root owns, a run as root trusts only what root alone can "
         "change: give the board to its own account (chown -R " +
         accountFor(info) +
         " on the board's directory and on the directories TIERLING.CFG names), whose "
         "rights the runs then take, or make this " +
         (isDirectory ? "directory" : "file") + " root's alone (" + rootAlone(info) + ")";
}

std::optional<std::string> takeIdentity(uid_t user, gid_t group) {
  // The directory's group is the only group. The owner's other groups are
  // listed only in the system's user database, which a static program
  // cannot ask (getpwuid and initgroups load the name service's shared
  // modules): without them the run has at most the owner's rights.
  if (setgroups(1, &group) != 0) {
    return failed("setgroups to gid " + std::to_string(group) + " alone", errno);
  }
  if (setresgid(group, group, group) != 0) {
    return failed("setresgid to gid " + std::to_string(group), errno);
  }
  if (setresuid(user, user, user) != 0) {
    return failed("setresuid to uid " + std::to_string(user), errno);
  }
  return checkIdentity(user, group);
}

void actAsBoardOwner() {
  if (geteuid() != kRoot) return;
  struct stat directory {};
  if (stat(".", &directory) != 0) refuse(failed("stat", errno));
  if (directory.st_uid == kRoot) return;
  // Root's group would give the run rights the board's owner may not have;
  // without the user database the owner's own group cannot be known.
  if (directory.st_gid == 0) {
    refuse("the directory belongs to uid " + std::to_string(directory.st_uid) +
           " but to root's group (gid 0), whose rights the board's owner may not have: give it "
           "the owner's own group (chgrp)");
  }
  if (const std::optional<std::string> failure = takeIdentity(directory.st_uid, directory.st_gid)) {
    refuse(*failure);
  }
}

}  // namespace tierling

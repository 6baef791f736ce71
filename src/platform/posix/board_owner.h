#ifndef TIERLING_PLATFORM_POSIX_BOARD_OWNER_H_
#define TIERLING_PLATFORM_POSIX_BOARD_OWNER_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace tierling {

// Whose rights a run has. Started by root in a board directory that belongs
// to another user, the program takes that user's identity (actAsBoardOwner in
// platform/system.h); where root stays root, on a board root owns, the file
// system trusts nothing that another user could change.

// Whether the program acts as root (`effective` is 0) on a board that root
// owns: `currentDirectory` is the board's directory, where TIERLING.CFG lives.
bool rootGuardsBoard(uid_t effective, const struct stat& currentDirectory);

// Why root may not trust the file or directory `info` describes on such a
// board: it belongs to another user, or a group other than root's or anyone
// may write it; followed by how the sysop mends that. The reason of a
// "Permission denied" about that file or directory. Nothing where only root
// can change it.
std::optional<std::string> rootBoardRefusal(const struct stat& info, bool isDirectory);

// The system calls of the change of identity: `group` as the only group,
// then as real, effective and saved group id, then `user` as real, effective
// and saved user id; then the check that the system reports exactly that and
// that root's rights cannot be had back. Returns what failed ("setresuid to
// uid 1000: Operation not permitted"), or nothing. REQUIRES: the process is
// root. After a failure it may have given up root's rights in part: the run
// must stop.
std::optional<std::string> takeIdentity(uid_t user, gid_t group);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_POSIX_BOARD_OWNER_H_

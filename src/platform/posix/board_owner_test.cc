/*
 * Checks the two decisions behind root's guard: whether root guards a board at all, and why a file
 * or directory is refused there. The stat records are made up in memory, so neither root's rights
 * nor real files are needed. One test holds two whole messages word for word; the table test then
 * compares just the parts that vary from row to row, and ends with a sticky directory, which gets
 * different advice.
 */
#include "platform/posix/board_owner.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tierling {
namespace {

// An aggregate, so that a table row can write it as {uid, gid, mode}.
struct StatValues {
  uid_t uid;
  gid_t gid;
  mode_t mode;  // the kind's bits included
};

// The other fields stay zero: the functions tested here read only owner, group and mode.
struct stat madeUp(const StatValues& values) {
  struct stat info {};
  info.st_uid = values.uid;
  info.st_gid = values.gid;
  info.st_mode = values.mode;
  return info;
}

TEST(BoardOwnerTest, RootGuardsOnlyABoardThatRootOwns) {
  struct Case {
    uid_t effective;
    uid_t directoryOwner;
    bool guards;
  };
  const Case kCases[] = {
      {0, 0, true},
      {0, 1000, false},     // root takes the owner's identity instead
      {1000, 0, false},     // a user's rights are the system's to limit
      {1000, 1000, false},  // the owner itself
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("effective uid " + std::to_string(c.effective) + ", directory of uid " +
                 std::to_string(c.directoryOwner));
    // Group and mode are the same for each row, because rootGuardsBoard looks at the two user ids
    // alone.
    EXPECT_EQ(rootGuardsBoard(c.effective, madeUp({c.directoryOwner, 0, S_IFDIR | 0755})),
              c.guards);
  }
}

// The whole reason, as the line on standard error gives it after the file's
// name and "Permission denied: ".
TEST(BoardOwnerTest, RefusalSaysWhatIsWrongAndHowToMendIt) {
  // Mode 0644 gives others no write bit, so the closing commands are the chown alone.
  EXPECT_EQ(rootBoardRefusal(madeUp({1000, 100, S_IFREG | 0644}), false),
            "it belongs to uid 1000, not to root; on a board that root owns, a run as root "
            "trusts only what root alone can change: give the board to its own account (chown "
            "-R 1000:100 on the board's directory and on the directories TIERLING.CFG names), "
            "whose rights the runs then take, or make this file root's alone (chown root:root)");
  // Root is the owner here, so the account to give the board to is known only by its group, and
  // <owner> stays open.
  EXPECT_EQ(rootBoardRefusal(madeUp({0, 65534, S_IFDIR | 0775}), true),
            "its group (gid 65534) may write it, and so add, remove or replace its files; on a "
            "board that root owns, a run as root trusts only what root alone can change: give "
            "the board to its own account (chown -R <owner>:65534 on the board's directory and "
            "on the directories TIERLING.CFG names), whose rights the runs then take, or make "
            "this directory root's alone (chmod g-w)");
}

TEST(BoardOwnerTest, RefusalOfEachFileAndDirectoryOthersCouldChange) {
  struct Case {
    const char* what;
    StatValues values;
    // The refusal goes by this flag and not by the kind bits in the mode, so a row must keep the
    // two in step.
    bool isDirectory;
    const char* fault;     // nullptr: trusted
    const char* account;   // in the chown -R
    const char* commands;  // that leave it to root alone
  };
  // The fault names the first match of owner, group, others, while the commands cover what remains
  // to be closed. Mode 0777 with gid 1000 blames the group but needs go-w. A file of uid 1000 with
  // mode 0666 needs only o-w after the chown, since its group is then root's.
  const Case kCases[] = {
      {"root's file", {0, 0, S_IFREG | 0644}, false, nullptr, "", ""},
      {"root's private file", {0, 0, S_IFREG | 0600}, false, nullptr, "", ""},
      {"root's directory", {0, 0, S_IFDIR | 0755}, true, nullptr, "", ""},
      {"written by root's group", {0, 0, S_IFREG | 0664}, false, nullptr, "", ""},
      {"another group may read", {0, 1000, S_IFREG | 0644}, false, nullptr, "", ""},
      {"executable by all", {0, 0, S_IFREG | 0755}, false, nullptr, "", ""},
      {"a user's file",
       {4242, 4242, S_IFREG | 0600},
       false,
       "it belongs to uid 4242, not to root",
       "4242:4242",
       "chown root:root"},
      {"a user's directory",
       {65534, 65534, S_IFDIR | 0755},
       true,
       "it belongs to uid 65534, not to root",
       "65534:65534",
       "chown root:root"},
      {"a user's file anyone may write",
       {1000, 1000, S_IFREG | 0666},
       false,
       "it belongs to uid 1000, not to root",
       "1000:1000",
       "chown root:root, chmod o-w"},
      {"a group's file",
       {0, 1000, S_IFREG | 0660},
       false,
       "its group (gid 1000) may write it",
       "<owner>:1000",
       "chmod g-w"},
      {"a group's directory anyone may write",
       {0, 1000, S_IFDIR | 0777},
       true,
       "its group (gid 1000) may write it, and so add, remove or replace its files",
       "<owner>:1000",
       "chmod go-w"},
      {"a file anyone may write",
       {0, 0, S_IFREG | 0646},
       false,
       "anyone may write it",
       "<owner>:<group>",
       "chmod o-w"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> refusal = rootBoardRefusal(madeUp(c.values), c.isDirectory);
    if (c.fault == nullptr) {
      EXPECT_EQ(refusal, std::nullopt);
      continue;
    }
    ASSERT_TRUE(refusal.has_value());
    // The "; " marks the end of the fault: a user's directory must not get the clause about adding
    // files, which is for directories root owns.
    EXPECT_TRUE(refusal->starts_with(std::string(c.fault) + "; ")) << *refusal;
    EXPECT_NE(refusal->find(std::string("(chown -R ") + c.account + " on "), std::string::npos)
        << *refusal;
    EXPECT_TRUE(refusal->ends_with(std::string(c.isDirectory ? "directory" : "file") +
                                   " root's alone (" + c.commands + ")"))
        << *refusal;
  }
  // The sticky bit keeps others from root's own files, not from adding their
  // own (a log or a message base that is not there yet, say); and such a
  // directory is for everyone: the board belongs elsewhere, it is not closed.
  const std::optional<std::string> sticky = rootBoardRefusal(madeUp({0, 0, S_IFDIR | 01777}), true);
  // Mode 01777 has both the sticky bit and others' write bit, which together choose the other
  // ending. With gid 0 the group's write bit does not count, so the fault is "anyone".
  ASSERT_TRUE(sticky.has_value());
  EXPECT_TRUE(sticky->starts_with("anyone may write it, and so add, remove or replace its files; "))
      << *sticky;
  EXPECT_NE(sticky->find("keep the board's directories out of a directory that anyone may write"),
            std::string::npos)
      << *sticky;
  EXPECT_EQ(sticky->find("chmod"), std::string::npos) << *sticky;
}

}  // namespace
}  // namespace tierling

/*
 * Checks the texts that reach the user in messages: host paths spelled as the disk has them, and
 * the system's reasons for its error codes.
 */
#include "platform/windows/windows_path.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/windows_error.h"
#include "testing/scratch_dir.h"

namespace tierling {
namespace {

std::string here() {
  char full[MAX_PATH] = {};
  GetFullPathNameA(".", MAX_PATH, full, nullptr);
  return full;
}

TEST(WindowsPathTest, MessagesNameTheWholePathAsTheDiskHasIt) {
  testing::ScratchDir dir;
  dir.makeDir("BBS/Data");
  dir.writeFile("BBS/Data/USERS.DAT", "");
  // Taken after the scratch directory is made, because the relative paths below are resolved
  // against the current directory.
  const std::string base = here();
  EXPECT_EQ(hostPathForMessages(L"bbs\\data\\users.dat"), base + "\\BBS\\Data\\USERS.DAT");
  // Only the part that exists can be named as the disk has it.
  EXPECT_EQ(hostPathForMessages(L"bbs/DATA/logs/RankLog.txt"),
            base + "\\BBS\\Data\\logs\\RankLog.txt");
  EXPECT_EQ(hostPathForMessages(L"nobbs\\x"), base + "\\nobbs\\x");
}

TEST(WindowsPathTest, ReasonsAreTheSystemsWords) {
  for (const DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
    const std::string reason = windowsReason(error);
    EXPECT_FALSE(reason.empty());
    // System message texts usually end in a full stop and a line break, which would spoil a
    // one-line report.
    EXPECT_NE(reason.back(), '.') << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  }
  // A code without a system text falls back to its number in decimal.
  EXPECT_EQ(windowsReason(0x2FFFFFFF), "error 805306367");
}

}  // namespace
}  // namespace tierling

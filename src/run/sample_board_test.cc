// Runs the bundled sample board and checks the user file byte for byte
// against what the run must write, and nothing else.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/in_process_run.h"
#include "testing/record_layout.h"
#include "testing/scratch_dir.h"

namespace tierling {
namespace {

using testing::EmailHdr;
using testing::UsersDat;

constexpr std::size_t kRecord = UsersDat::kRecord;
const char kUserFile[] = "BBS/DATA/USERS.DAT";

// What the run writes for each user of the sample board: level and title,
// or nothing. Worked out by hand from the board's ranks.
struct Expected {
  int record;
  int level;  // -1: the user is not marked and nothing is written
  const char* title;
};

const Expected kSampleUsers[] = {
    {2, -1, ""},
    {3, 40, "Regular"},
    {4, 100, "Legend"},
    {5, -1, ""},
    {6, 10, ""},
    {7, 50, "Contributor"},
    {8, 30, "Caller"},
    {9, -1, ""},
    {10, 20, "Newcomer"},
    {11, 60, "Power User"},
    {12, 20, ""},
    {13, 40, "Regular"},
    {14, 80, "Elder"},
    {15, -1, ""},
    {16, 30, "Caller"},
    {17, -1, ""},
    {18, 50, "Contributor"},
    {19, -1, ""},
    {20, 60, "Power User"},
    {21, 40, "Regular"},
    {22, 20, "Newcomer"},
    {23, -1, ""},
    {24, 80, "Elder"},
    {25, 30, "Caller"},
    {26, -1, ""},
    {27, 100, "Legend"},
    {28, -1, ""},
    {29, 50, "Contributor"},
    {30, -1, ""},
    {31, -1, ""},
    {32, -1, ""},
    {33, -1, ""},
    {34, 30, "Caller"},
    {35, -1, ""},
};

class SampleBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy(std::string(TIERLING_SOURCE_DIR) + "/examples/board", dir_.path(),
                          std::filesystem::copy_options::recursive);
    before_ = dir_.readFile(kUserFile);
  }

  int run() { return testing::runOnSystem().status; }

  testing::ScratchDir dir_;
  std::string before_;
};

// Overlays the bytes the run may write on the file as it was before.
std::string expectedUserFile(std::string bytes) {
  testing::putLengthPrefixed(bytes, kRecord + UsersDat::kTitle, "Sysop");
  for (const Expected& user : kSampleUsers) {
    if (user.level < 0) continue;
    const std::size_t base = static_cast<std::size_t>(user.record) * kRecord;
    bytes[base + UsersDat::kLevel] = static_cast<char>(user.level);
    testing::putLengthPrefixed(bytes, base + UsersDat::kTitle, user.title);
  }
  return bytes;
}

TEST_F(SampleBoardTest, RunWritesOnlyLevelsAndTitlesOfMarkedUsers) {
  ASSERT_EQ(before_.size(), 36 * kRecord);
  EXPECT_EQ(run(), 0);
  const std::string after = dir_.readFile(kUserFile);
  ASSERT_EQ(after.size(), before_.size());
  const std::string expected = expectedUserFile(before_);
  for (std::size_t offset = 0; offset < after.size(); ++offset) {
    ASSERT_EQ(after[offset], expected[offset])
        << "record " << offset / kRecord << ", offset " << offset % kRecord;
  }
}

TEST_F(SampleBoardTest, SecondRunFindsNothingToDo) {
  ASSERT_EQ(run(), 0);
  const std::string users = dir_.readFile(kUserFile);
  const std::string headers = dir_.readFile("BBS/MSGS/EMAIL.HDR");
  const std::string bulletin = dir_.readFile("BBS/MISC/PROMOTED.ANS");
  const std::size_t logSize = dir_.readFile("BBS/LOGS/RANKLOG.TXT").size();
  EXPECT_EQ(headers.size(), 20u * EmailHdr::kRecord);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(dir_.readFile(kUserFile), users);
  EXPECT_EQ(dir_.readFile("BBS/MSGS/EMAIL.HDR"), headers);
  EXPECT_EQ(dir_.readFile("BBS/MISC/PROMOTED.ANS"), bulletin);
  EXPECT_EQ(dir_.readFile("BBS/LOGS/RANKLOG.TXT").size(), logSize + 64);
}

}  // namespace
}  // namespace tierling

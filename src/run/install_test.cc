// `cmake --install` of the build this test binary belongs to: the programs and
// the manual page land under the prefix, and the installed programs run.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/child_process.h"
#include "testing/host_files.h"
#include "testing/scratch_dir.h"

namespace tierling {
namespace {

namespace fs = std::filesystem;

using testing::BinaryRun;
using testing::readHostFile;

// Each test gets a fresh fixture, so SetUp installs anew into a scratch directory of the test's
// own and nothing one test does to its files reaches another.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The build directory is taken to be the one that holds the program TIERLING_BINARY names, so
    // that program has to stay at the top of the build tree.
    const std::string build = fs::path(TIERLING_BINARY).parent_path().string();
    const BinaryRun install = testing::runProgram(
        "cmake", dir_.path(), {.arguments = {"--install", build, "--prefix", prefix_.string()}});
    // A fatal failure in SetUp keeps the test body from running against a half-made prefix.
    ASSERT_EQ(install.exitStatus, 0) << install.output << install.errors;
  }

  // A run of an installed program in `where`.
  BinaryRun runInstalled(const std::string& program, const fs::path& where,
                         std::vector<std::string> arguments = {}) {
    return testing::runProgram((prefix_ / "bin" / program).string(), where.string(),
                               {.arguments = std::move(arguments)});
  }

  testing::ScratchDir dir_;
  // Built from dir_, so it has to be declared after it: members are initialised in the order of
  // declaration.
  const fs::path prefix_ = dir_.at("prefix");
};

TEST_F(InstallTest, InstallsBothProgramsAndTheManualPage) {
  for (const char* program : {"tierling", "tierling-preview"}) {
    const fs::perms perms = fs::status(prefix_ / "bin" / program).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << program;
  }
  const fs::path manual = prefix_ / "share/man/man1/tierling.1";
  ASSERT_TRUE(fs::exists(manual));
  EXPECT_EQ(readHostFile(manual.string()),
            readHostFile(std::string(TIERLING_SOURCE_DIR) + "/doc/tierling.1"));
}

TEST_F(InstallTest, InstalledProgramsRunOnTheSampleBoard) {
  const fs::path board = dir_.at("board");
  // The last run below writes to its board, so it works on a copy and the source tree's example
  // stays as it was.
  fs::copy(std::string(TIERLING_SOURCE_DIR) + "/examples/board", board,
           fs::copy_options::recursive);

  const BinaryRun preview = runInstalled("tierling-preview", board);
  EXPECT_EQ(preview.exitStatus, 0);
  EXPECT_TRUE(preview.output.starts_with("Tierling preview:")) << preview.output;
  EXPECT_EQ(preview.errors, "");

  const BinaryRun usage = runInstalled("tierling-preview", board, {"extra"});
  EXPECT_EQ(usage.exitStatus, 2);
  EXPECT_EQ(usage.output, "");
  EXPECT_TRUE(usage.errors.starts_with(
      "tierling-preview: unexpected argument 'extra'\nusage: tierling-preview"))
      << usage.errors;

  // The scratch directory itself holds just the prefix and the board, no configuration file, so
  // the preview stops with fatal error 53.
  const BinaryRun noBoard = runInstalled("tierling-preview", dir_.path());
  EXPECT_EQ(noBoard.exitStatus, 53);
  EXPECT_EQ(noBoard.output, "");
  // The message carries the resolved path, hence canonical(): a scratch path that runs through a
  // symbolic link would not match otherwise.
  EXPECT_EQ(noBoard.errors,
            "File not found in module TIERLING at address 0002:0101\n"
            "tierling-preview: tierling.cfg (" +
                fs::canonical(dir_.path()).string() +
                "/tierling.cfg): File not found: No such file or directory\n");

  const BinaryRun run = runInstalled("tierling", board);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_NE(run.output.find("All done!"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace tierling

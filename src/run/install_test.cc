// `cmake --install` of the build this test binary belongs to: the programs and
// the manual page land under the prefix, and the installed programs run.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/scratch_dir.h"

namespace tierling {
namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `command` through the shell; its exit status, or -1 if it did not exit.
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A path as one word for the shell.
std::string shellWord(const fs::path& path) { return "'" + path.string() + "'"; }

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path build = fs::path(TIERLING_BINARY).parent_path();
    ASSERT_EQ(shell("cmake --install " + shellWord(build) + " --prefix " + shellWord(prefix_) +
                    " >" + shellWord(dir_.at("install.log")) + " 2>&1"),
              0)
        << dir_.readFile("install.log");
  }

  // Runs an installed program in `where`; standard output and error go to
  // out.txt and err.txt in the scratch directory.
  int runInstalled(const std::string& program, const fs::path& where,
                   const std::string& args = "") {
    return shell("cd " + shellWord(where) + " && " + shellWord(prefix_ / "bin" / program) + args +
                 " >" + shellWord(dir_.at("out.txt")) + " 2>" + shellWord(dir_.at("err.txt")) +
                 " </dev/null");
  }

  testing::ScratchDir dir_;
  const fs::path prefix_ = dir_.at("prefix");
};

TEST_F(InstallTest, InstallsBothProgramsAndTheManualPage) {
  for (const char* program : {"tierling", "tierling-preview"}) {
    const fs::perms perms = fs::status(prefix_ / "bin" / program).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << program;
  }
  const fs::path manual = prefix_ / "share/man/man1/tierling.1";
  ASSERT_TRUE(fs::exists(manual));
  EXPECT_EQ(contentsOf(manual), contentsOf(std::string(TIERLING_SOURCE_DIR) + "/doc/tierling.1"));
}

TEST_F(InstallTest, InstalledProgramsRunOnTheSampleBoard) {
  const fs::path board = dir_.at("board");
  fs::copy(std::string(TIERLING_SOURCE_DIR) + "/examples/board", board,
           fs::copy_options::recursive);

  EXPECT_EQ(runInstalled("tierling-preview", board), 0);
  EXPECT_TRUE(dir_.readFile("out.txt").starts_with("Tierling preview:"))
      << dir_.readFile("out.txt");
  EXPECT_EQ(dir_.readFile("err.txt"), "");

  EXPECT_EQ(runInstalled("tierling-preview", board, " extra"), 2);
  EXPECT_EQ(dir_.readFile("out.txt"), "");
  EXPECT_TRUE(dir_.readFile("err.txt").starts_with("usage: tierling-preview"));

  EXPECT_EQ(runInstalled("tierling-preview", dir_.path()), 53);
  EXPECT_EQ(dir_.readFile("out.txt"), "");
  EXPECT_EQ(dir_.readFile("err.txt"),
            "File not found in module TIERLING at address 0002:0101\n"
            "tierling-preview: tierling.cfg (" +
                fs::canonical(dir_.path()).string() +
                "/tierling.cfg): File not found: No such file or directory\n");

  EXPECT_EQ(runInstalled("tierling", board), 0);
  EXPECT_NE(dir_.readFile("out.txt").find("All done!"), std::string::npos)
      << dir_.readFile("out.txt");
}

}  // namespace
}  // namespace tierling

#include "platform/read_only_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/run_error.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "testing/fault_syscalls.h"
#include "testing/scratch_dir.h"
#include "testing/stage_helpers.h"

namespace tierling {
namespace {

using testing::failureOf;

using testing::Call;
using testing::Fault;

constexpr OpenMode kAllModes[] = {OpenMode::ReadLines, OpenMode::Append, OpenMode::WriteText,
                                  OpenMode::Bytes, OpenMode::ExistingBytes};

// The real file system over syscalls that fail any open for writing and any
// write or cut, so a change that slipped through would show as a fault hit.
class ReadOnlyFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const int access : {O_WRONLY, O_RDWR}) {
      syscalls_.inject(Fault{.call = Call::Open, .accessMode = access});
    }
    syscalls_.inject(Fault{.call = Call::Pwrite});
    syscalls_.inject(Fault{.call = Call::Ftruncate});
  }

  testing::ScratchDir dir_;
  testing::FaultySyscalls syscalls_;
  std::unique_ptr<FileSystem> posix_ = newPosixFileSystem(syscalls_);
  std::unique_ptr<FileSystem> files_ = newReadOnlyFileSystem(*posix_);
};

TEST_F(ReadOnlyFileSystemTest, EveryModeReadsAnExistingFileAndRefusesChanges) {
  for (const OpenMode mode : kAllModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    dir_.writeFile("USERS.DAT", "keep these bytes");
    const std::unique_ptr<File> file = files_->open("users.dat", mode);
    EXPECT_EQ(file->readAll(), "keep these bytes");
    EXPECT_EQ(failureOf([&] { file->writeAt(0, "x"); }), "Path/File access error at 0000:0112");
    EXPECT_EQ(failureOf([&] { file->writeAt(0, ""); }), "Path/File access error at 0000:0112");
    EXPECT_EQ(failureOf([&] { file->cutBack(0); }), "Path/File access error at 0000:0113");
    file->close();
    EXPECT_EQ(dir_.readFile("USERS.DAT"), "keep these bytes");
  }
  EXPECT_EQ(syscalls_.faultsHit(), 0);
  EXPECT_EQ(syscalls_.calls(Call::Pwrite), 0);
  EXPECT_EQ(syscalls_.calls(Call::Ftruncate), 0);
  EXPECT_EQ(syscalls_.openFiles(), 0);
}

TEST_F(ReadOnlyFileSystemTest, NoModeCreatesAMissingFile) {
  for (const OpenMode mode : kAllModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    // A failing open reports the operation a run would have made.
    const char* expected =
        mode == OpenMode::ReadLines ? "File not found at 0000:0101" : "File not found at 0000:0105";
    EXPECT_EQ(failureOf([&] { files_->open("LOGS.TXT", mode); }), expected);
    EXPECT_FALSE(dir_.exists("LOGS.TXT"));
  }
  EXPECT_EQ(syscalls_.faultsHit(), 0);
}

}  // namespace
}  // namespace tierling

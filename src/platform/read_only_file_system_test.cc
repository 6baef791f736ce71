/*
 * Checks the read-only view over two file systems. The fixture lays it over the POSIX one, whose
 * system calls are set to fail on any attempt to write, and goes through the modes for existing
 * and missing files. The last test lays it over a file system in memory, where a file can be
 * marked as a link and the recorded changes can be inspected.
 */
#include "platform/read_only_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/run_error.h"
#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "testing/fault_syscalls.h"
#include "testing/memory_file_system.h"
#include "testing/scratch_dir.h"
#include "testing/stage_helpers.h"

namespace tierling {
namespace {

using testing::caughtFailure;
using testing::failureOf;
using testing::fatal;

using testing::Call;
using testing::Fault;

// Nothing ties this list to the enum: a new mode has to be added here to be tested.
constexpr OpenMode kAllModes[] = {
    OpenMode::ReadLines, OpenMode::Append,        OpenMode::WriteText,
    OpenMode::Bytes,     OpenMode::ExistingBytes, OpenMode::ExistingBytesReadOnly,
    OpenMode::OwnRead,   OpenMode::OwnWrite,      OpenMode::OwnBytes};

// The real file system over syscalls that fail any open for writing and any
// write or cut, so a change that slipped through would show as a fault hit.
class ReadOnlyFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opens with O_RDONLY match neither fault, so plain reading still works.
    for (const int access : {O_WRONLY, O_RDWR}) {
      syscalls_.inject(Fault{.call = Call::Open, .accessMode = access});
    }
    syscalls_.inject(Fault{.call = Call::Pwrite});
    syscalls_.inject(Fault{.call = Call::Ftruncate});
  }

  testing::ScratchDir dir_;
  testing::FaultySyscalls syscalls_;
  // The order of these members matters: each is built from the one before, and destruction runs
  // the other way, so the view goes before the file system it refers to.
  std::unique_ptr<FileSystem> posix_ = newPosixFileSystem(syscalls_);
  std::unique_ptr<FileSystem> files_ = newReadOnlyFileSystem(*posix_);
};

TEST_F(ReadOnlyFileSystemTest, EveryModeReadsAnExistingFileAndRefusesChanges) {
  for (const OpenMode mode : kAllModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    // Written afresh for each mode, so that one pass cannot affect what the next one reads.
    dir_.writeFile("USERS.DAT", "keep these bytes");
    // The lower-case name must find the upper-case file through the view as well.
    const std::unique_ptr<File> file = files_->open("users.dat", mode);
    EXPECT_EQ(file->readAll(), "keep these bytes");
    EXPECT_EQ(failureOf([&] { file->writeAt(0, "x"); }), "Path/File access error at 0000:0112");
    // An empty write would change nothing, yet it is refused too: the refusal depends on the call,
    // not on the bytes.
    EXPECT_EQ(failureOf([&] { file->writeAt(0, ""); }), "Path/File access error at 0000:0112");
    EXPECT_EQ(failureOf([&] { file->cutBack(0); }), "Path/File access error at 0000:0113");
    file->close();
    EXPECT_EQ(dir_.readFile("USERS.DAT"), "keep these bytes");
  }
  // The refusals above must come from the view itself. A fault hit would mean that an open for
  // writing, a write or a cut had got as far as the system calls.
  EXPECT_EQ(syscalls_.faultsHit(), 0);
  EXPECT_EQ(syscalls_.calls(Call::Pwrite), 0);
  EXPECT_EQ(syscalls_.calls(Call::Ftruncate), 0);
  // Only the current directory stays open, until the file system goes.
  EXPECT_EQ(syscalls_.openFiles(), 1);
  // The view goes first because it holds a plain reference to posix_.
  files_.reset();
  posix_.reset();
  EXPECT_EQ(syscalls_.openFiles(), 0);
}

TEST_F(ReadOnlyFileSystemTest, NoModeCreatesAMissingFile) {
  for (const OpenMode mode : kAllModes) {
    SCOPED_TRACE(static_cast<int>(mode));
    // A failing open reports the operation a run would have made.
    const char* expected =
        mode == OpenMode::ReadLines ? "File not found at 0000:0101" : "File not found at 0000:0105";
    // Modes that would otherwise create the file, such as WriteText, must fail here as well. Only
    // ReadLines keeps its own operation, 0101; the rest end as opens of existing bytes and report
    // 0105.
    EXPECT_EQ(failureOf([&] { files_->open("LOGS.TXT", mode); }), expected);
    EXPECT_FALSE(dir_.exists("LOGS.TXT"));
  }
  EXPECT_EQ(syscalls_.faultsHit(), 0);
}

// The run's own files are read with the trust checks of their own modes,
// and nothing is renamed, removed or flushed.
TEST(ReadOnlyViewTest, TheRunsOwnFilesKeepTheirChecksAndStayAsTheyAre) {
  testing::MemoryFileSystem memory;
  memory.addFile("TIERLING.UND", "journal");
  memory.addFile("LINKED.UND", "linked");
  memory.markLink("LINKED.UND");
  const std::unique_ptr<FileSystem> files = newReadOnlyFileSystem(memory);
  for (const OpenMode mode : {OpenMode::OwnRead, OpenMode::OwnWrite, OpenMode::OwnBytes}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::unique_ptr<File> file = files->open("tierling.und", mode);
    EXPECT_EQ(file->readAll(), "journal");
    EXPECT_EQ(failureOf([&] { file->writeAt(0, "x"); }), "Path/File access error at 0000:0112");
    // The refusal comes from the file system beneath and passes through the view unchanged:
    // PermissionDenied, not the PathFileAccessError of the view's own refusals.
    const std::optional<FatalError> link = caughtFailure([&] { files->open("linked.und", mode); });
    ASSERT_TRUE(link);
    EXPECT_EQ(link->error(), RunError::PermissionDenied);
    EXPECT_EQ(link->detail().reason, "it is a symbolic link");
    EXPECT_EQ(failureOf([&] { files->open("NEW.UND", mode); }),
              fatal(RunError::FileNotFound, Operation::OpenExistingBytes));
  }
  EXPECT_EQ(files->facts("TIERLING.UND"), memory.facts("TIERLING.UND"));
  EXPECT_EQ(files->currentDirectory(), memory.currentDirectory());
  EXPECT_EQ(failureOf([&] { files->rename("TIERLING.UND", "TIERLING.UNX"); }),
            fatal(RunError::PathFileAccessError, Operation::RenameFile));
  EXPECT_EQ(failureOf([&] { files->remove("TIERLING.UND"); }),
            fatal(RunError::PathFileAccessError, Operation::RemoveFile));
  EXPECT_EQ(failureOf([&] { files->flushDirectoryOf("TIERLING.UND"); }),
            fatal(RunError::PathFileAccessError, Operation::FlushDirectory));
  EXPECT_EQ(memory.contents("TIERLING.UND"), "journal");
  EXPECT_FALSE(memory.exists("NEW.UND"));
  // Covers all the calls above at once: none of them may have left a change behind.
  EXPECT_TRUE(memory.changes().empty());
}

}  // namespace
}  // namespace tierling

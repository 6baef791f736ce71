#include "testing/memory_file_system.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/run_error.h"
#include "testing/stage_helpers.h"

namespace tierling::testing {
namespace {

RunError openError(MemoryFileSystem& files, std::string_view path, OpenMode mode) {
  const std::optional<RunError> error = errorOf([&] { files.open(path, mode); });
  if (error) return *error;
  ADD_FAILURE() << path << " opened";
  return RunError::IllegalFunctionCall;
}

TEST(MemoryFileSystemTest, OpenFailsAsTheHostWould) {
  MemoryFileSystem files;
  files.addFile("BBS\\DATA\\USERS.DAT", "x");
  struct Case {
    std::string_view path;
    OpenMode mode;
    RunError error;
  } const cases[] = {
      {"tierling.cfg", OpenMode::ReadLines, RunError::FileNotFound},
      {"BBS\\hdrsup.dat", OpenMode::ExistingBytes, RunError::FileNotFound},
      {"NOPE\\users.dat", OpenMode::Bytes, RunError::PathNotFound},
      {"BBS\\DATA\\USERS.DAT\\x", OpenMode::Append, RunError::PathNotFound},
      {"\\BBS\\DATA\\USERS.DAT", OpenMode::ExistingBytes, RunError::PathNotFound},
      {"BBS\\DATA", OpenMode::WriteText, RunError::PathFileAccessError},
      {"BBS\\DATA\\US?RS.DAT", OpenMode::Bytes, RunError::BadFileName},
      {"C:\\BBS\\users.dat", OpenMode::Bytes, RunError::DeviceUnavailable},
  };
  for (const Case& c : cases) EXPECT_EQ(openError(files, c.path, c.mode), c.error) << c.path;
  EXPECT_EQ(files.openFiles(), 0);
}

TEST(MemoryFileSystemTest, ModesCreateTruncateAndKeep) {
  MemoryFileSystem files;
  files.addFile("SYS\\LOGS\\RANKLOG.TXT", "old");
  files.addDirectory("SYS\\MISC");

  files.open("sys\\logs\\ranklog.txt", OpenMode::Append)->writeAt(3, "+new");
  EXPECT_EQ(files.contents("SYS\\LOGS\\RANKLOG.TXT"), "old+new");

  files.addFile("SYS\\MISC\\PROMOTED.ANS", "long old bulletin");
  files.open("SYS\\misc\\promoted.ans", OpenMode::WriteText)->writeAt(0, "new");
  EXPECT_EQ(files.contents("SYS\\MISC\\PROMOTED.ANS"), "new");

  files.open("SYS\\MISC\\email.hdr", OpenMode::Bytes);
  EXPECT_EQ(files.contents("SYS\\MISC\\EMAIL.HDR"), "");
  EXPECT_EQ(files.opens(), 3);
}

TEST(MemoryFileSystemTest, ByteAccess) {
  MemoryFileSystem files;
  files.addFile("users.dat", "abcdef");
  std::unique_ptr<File> file = files.open("USERS.DAT", OpenMode::ExistingBytes);
  EXPECT_EQ(files.openFiles(), 1);

  char buffer[8] = {};
  EXPECT_EQ(file->readAt(4, buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(file->readAt(9, buffer, sizeof buffer), 0u);

  file->writeAt(1, "XY");
  file->writeAt(8, "Z");
  EXPECT_EQ(file->length(), 9);
  EXPECT_EQ(files.contents("users.dat"), std::string("aXYdef\0\0Z", 9));

  file->cutBack(3);
  EXPECT_EQ(file->readAll(), "aXY");

  file->close();
  file->close();
  EXPECT_EQ(files.openFiles(), 0);
  EXPECT_THROW(file->length(), FatalError);
}

TEST(MemoryFileSystemTest, AccessTheModeDidNotGetIsRefused) {
  MemoryFileSystem files;
  files.addFile("tierling.cfg", "x");
  char byte = 0;
  EXPECT_EQ(errorOf([&] { files.open("tierling.cfg", OpenMode::ReadLines)->writeAt(0, "y"); }),
            RunError::PathFileAccessError)
      << "wrote to a file opened for reading lines";
  EXPECT_THROW(files.open("out.ans", OpenMode::WriteText)->readAt(0, &byte, 1), FatalError);
  EXPECT_EQ(files.contents("tierling.cfg"), "x");
  EXPECT_EQ(files.mostOpenAtOnce(), 1);
}

// Like the host's: a file another process locked refuses the opens that
// write, lock() and probe(); its own lock keeps no open of this file system
// out; probe() creates nothing.
TEST(MemoryFileSystemTest, LocksAndProbesAsTheHostWould) {
  MemoryFileSystem files;
  files.addFile("msgs\\email.dat", "mail");
  files.lockElsewhere("MSGS\\EMAIL.DAT");
  for (const OpenMode mode :
       {OpenMode::Append, OpenMode::WriteText, OpenMode::Bytes, OpenMode::ExistingBytes}) {
    EXPECT_EQ(errorOf([&] { files.open("msgs\\email.dat", mode); }), RunError::PermissionDenied);
    EXPECT_EQ(errorOf([&] { files.probe("msgs\\email.dat", mode); }), RunError::PermissionDenied);
  }
  EXPECT_EQ(files.open("msgs\\email.dat", OpenMode::ReadLines)->readAll(), "mail");
  EXPECT_EQ(errorOf([&] { files.lock("msgs\\email.dat"); }), RunError::PermissionDenied);
  EXPECT_EQ(files.contents("msgs\\email.dat"), "mail");

  files.addFile("data\\users.dat", "users");
  {
    const std::unique_ptr<FileLock> held = files.lock("data\\users.dat");
    files.open("data\\users.dat", OpenMode::ExistingBytes)->writeAt(0, "U");
  }
  EXPECT_EQ(errorOf([&] { files.lock("data\\nope.dat"); }), RunError::FileNotFound);
  files.probe("msgs\\email.hdr", OpenMode::Bytes);
  EXPECT_FALSE(files.exists("msgs\\email.hdr"));
  EXPECT_EQ(errorOf([&] { files.probe("nope\\email.hdr", OpenMode::Bytes); }),
            RunError::PathNotFound);
  EXPECT_EQ(files.contents("data\\users.dat"), "Users");
}

TEST(MemoryFileSystemTest, HostPathsRenameAndRemove) {
  MemoryFileSystem files;
  files.addFile("BBS\\DATA\\USERS.DAT", "users");
  files.addFile("TIERLING.UND", "journal");
  files.addDirectory("\\SRV");
  EXPECT_EQ(files.hostPath("bbs\\Data\\users.dat"), "bbs/data/users.dat");
  EXPECT_EQ(files.hostPath("\\srv\\x"), "/srv/x");
  EXPECT_THROW(files.hostPath("NOPE\\x"), FatalError);
  EXPECT_EQ(files.openHost("bbs/data/users.dat", OpenMode::ExistingBytes)->readAll(), "users");
  EXPECT_TRUE(files.hostEntryExists("bbs/data"));
  EXPECT_FALSE(files.hostEntryExists("bbs/data/email.dat"));

  {
    const std::unique_ptr<File> open = files.openHost("tierling.und", OpenMode::ExistingBytes);
    EXPECT_THROW(files.rename("tierling.und", "tierling.unx"), FatalError);
    EXPECT_THROW(files.remove("tierling.und"), FatalError);
  }
  files.rename("tierling.und", "tierling.unx");
  EXPECT_EQ(files.contents("TIERLING.UNX"), "journal");
  files.remove("tierling.unx");
  EXPECT_FALSE(files.exists("TIERLING.UNX"));
  EXPECT_THROW(files.remove("tierling.unx"), FatalError);
}

TEST(MemoryFileSystemTest, NotesEveryChangeAndKeepsTheFilesAfterOne) {
  MemoryFileSystem files;
  files.addFile("LOGS\\RANKLOG.TXT", "old");
  files.keepFilesAfterChange(3);
  {
    const std::unique_ptr<File> log = files.open("logs\\ranklog.txt", OpenMode::Append);
    log->writeAt(3, "+new");
    log->flush();
    log->cutBack(3);
  }
  files.open("logs\\new.ans", OpenMode::WriteText)->writeAt(0, "x");
  files.flushDirectoryOf("logs/new.ans");
  EXPECT_EQ(files.changes(),
            (std::vector<std::string>{"write logs/ranklog.txt 3 4", "flush logs/ranklog.txt",
                                      "cut logs/ranklog.txt 3", "create logs/new.ans",
                                      "write logs/new.ans 0 1", "flush-dir logs"}));
  ASSERT_TRUE(files.keptFiles());
  EXPECT_EQ(*files.keptFiles(), (MemoryFileSystem::Files{{"logs/ranklog.txt", "old"}}));
}

}  // namespace
}  // namespace tierling::testing

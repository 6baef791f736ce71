/*
 * Checks the in-memory file system by calling it the way a program would and comparing errors,
 * bytes, identities and the change log with what a disk would give. Each test builds its own
 * MemoryFileSystem, fills it through addFile() and its siblings, then works through open(),
 * probe(), lock(), rename() and remove(). Paths are set up in one letter case and often looked up
 * in another, so the folding of names is tested along the way. Many opens use the returned File as
 * a temporary: it is destroyed at the end of the statement, so the file is closed again before the
 * next line looks at the result.
 */
#include "testing/memory_file_system.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/run_error.h"
#include "testing/stage_helpers.h"

namespace tierling::testing {
namespace {

// Runs an open that is expected to fail and gives back its error. Should the open succeed, the
// File is dropped at once, the test is marked failed with the path, and IllegalFunctionCall is
// returned only because something must be: no caller here expects it, so the caller's comparison
// fails too.
RunError openError(MemoryFileSystem& files, std::string_view path, OpenMode mode) {
  const std::optional<RunError> error = errorOf([&] { files.open(path, mode); });
  if (error) return *error;
  ADD_FAILURE() << path << " opened";
  return RunError::IllegalFunctionCall;
}

TEST(MemoryFileSystemTest, OpenFailsAsTheHostWould) {
  MemoryFileSystem files;
  files.addFile("BBS\\DATA\\USERS.DAT", "x");
  // The rows differ in where the path breaks. A missing name in a directory that exists is
  // FileNotFound, while a missing directory is PathNotFound even for Bytes, which could create the
  // file. A file used as a directory is PathNotFound as well, and so is the same path taken from
  // the root, because USERS.DAT was added below the current directory. The last three are a
  // directory opened as a file, a wildcard in a name and a drive letter.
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
  // A refused open must not be counted as an open file.
  EXPECT_EQ(files.openFiles(), 0);
}

TEST(MemoryFileSystemTest, ModesCreateTruncateAndKeep) {
  MemoryFileSystem files;
  files.addFile("SYS\\LOGS\\RANKLOG.TXT", "old");
  files.addDirectory("SYS\\MISC");

  // "old" is three bytes, so offset 3 is its end; Append kept the bytes, or the result would not
  // start with "old".
  files.open("sys\\logs\\ranklog.txt", OpenMode::Append)->writeAt(3, "+new");
  EXPECT_EQ(files.contents("SYS\\LOGS\\RANKLOG.TXT"), "old+new");

  files.addFile("SYS\\MISC\\PROMOTED.ANS", "long old bulletin");
  // The new text is shorter than the old on purpose: had the open not emptied the file, the tail
  // of "long old bulletin" would still follow "new".
  files.open("SYS\\misc\\promoted.ans", OpenMode::WriteText)->writeAt(0, "new");
  EXPECT_EQ(files.contents("SYS\\MISC\\PROMOTED.ANS"), "new");

  // Bytes makes a missing file, and the open alone is enough: the file is there, empty, without a
  // write.
  files.open("SYS\\MISC\\email.hdr", OpenMode::Bytes);
  EXPECT_EQ(files.contents("SYS\\MISC\\EMAIL.HDR"), "");
  // Only open() counts; the addFile() calls that set the files up do not.
  EXPECT_EQ(files.opens(), 3);
}

TEST(MemoryFileSystemTest, ByteAccess) {
  MemoryFileSystem files;
  files.addFile("users.dat", "abcdef");
  std::unique_ptr<File> file = files.open("USERS.DAT", OpenMode::ExistingBytes);
  EXPECT_EQ(files.openFiles(), 1);

  char buffer[8] = {};
  // Asks for 8 bytes at offset 4 of a 6-byte file: a read over the end is cut short to the 2 bytes
  // left, and one that starts past the end gives 0 rather than failing.
  EXPECT_EQ(file->readAt(4, buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(file->readAt(9, buffer, sizeof buffer), 0u);

  file->writeAt(1, "XY");
  // Writing past the end fills the gap with zero bytes. The file is 6 bytes long, so bytes 6 and 7
  // become zero, "Z" lands at 8 and the length is 9. The expected string needs its explicit count
  // of 9, since a plain literal would end at the first zero byte.
  file->writeAt(8, "Z");
  EXPECT_EQ(file->length(), 9);
  EXPECT_EQ(files.contents("users.dat"), std::string("aXYdef\0\0Z", 9));

  file->cutBack(3);
  EXPECT_EQ(file->readAll(), "aXY");

  file->close();
  // Closing twice is allowed and must count down once only, or openFiles() would not be 0. Any
  // other use after the close, such as length(), throws.
  file->close();
  EXPECT_EQ(files.openFiles(), 0);
  EXPECT_THROW(file->length(), FatalError);
}

TEST(MemoryFileSystemTest, AccessTheModeDidNotGetIsRefused) {
  MemoryFileSystem files;
  files.addFile("tierling.cfg", "x");
  char byte = 0;
  // The open itself succeeds here and the write is what fails, so openError() would not do.
  EXPECT_EQ(errorOf([&] { files.open("tierling.cfg", OpenMode::ReadLines)->writeAt(0, "y"); }),
            RunError::PathFileAccessError)
      << "wrote to a file opened for reading lines";
  // WriteText gives no reading, even of a file this open has just made.
  EXPECT_THROW(files.open("out.ans", OpenMode::WriteText)->readAt(0, &byte, 1), FatalError);
  EXPECT_EQ(files.contents("tierling.cfg"), "x");
  // The temporaries are destroyed even when the exception unwinds, so the first file is closed
  // before the second opens.
  EXPECT_EQ(files.mostOpenAtOnce(), 1);
}

// Like the host's: a file another process locked refuses the opens that
// write, lock() and probe(); its own lock keeps no open of this file system
// out; probe() creates nothing.
TEST(MemoryFileSystemTest, LocksAndProbesAsTheHostWould) {
  MemoryFileSystem files;
  files.addFile("msgs\\email.dat", "mail");
  files.lockElsewhere("MSGS\\EMAIL.DAT");
  // WriteText is in the list for a reason: it must be refused before it empties the file, which
  // the check for "mail" after the loop confirms.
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
    // The lock is held to the end of this block, so the open and the write below happen under it;
    // the final check for "Users" shows that the write went through.
    const std::unique_ptr<FileLock> held = files.lock("data\\users.dat");
    files.open("data\\users.dat", OpenMode::ExistingBytes)->writeAt(0, "U");
  }
  EXPECT_EQ(errorOf([&] { files.lock("data\\nope.dat"); }), RunError::FileNotFound);
  // Bytes would create this file if it were opened; the probe accepts the name, since the
  // directory exists, and leaves nothing behind.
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
  // hostPath() needs the directory to exist but not the file: \SRV makes "\srv\x" resolvable
  // although there is no x, while NOPE\x throws.
  files.addDirectory("\\SRV");
  EXPECT_EQ(files.hostPath("bbs\\Data\\users.dat"), "bbs/data/users.dat");
  EXPECT_EQ(files.hostPath("\\srv\\x"), "/srv/x");
  EXPECT_EQ(files.hostPath("."), ".");
  EXPECT_THROW(files.hostPath("NOPE\\x"), FatalError);

  {
    // The block keeps the file open while rename() and remove() are tried under a differently
    // cased name. It must end before the rename below, which succeeds only once the file is
    // closed.
    const std::unique_ptr<File> open = files.open("tierling.und", OpenMode::ExistingBytes);
    EXPECT_EQ(errorOf([&] { files.rename("TIERLING.UND", "TIERLING.UNX"); }),
              RunError::PermissionDenied);
    EXPECT_EQ(errorOf([&] { files.remove("tierling.und"); }), RunError::PermissionDenied);
  }
  files.rename("TIERLING.UND", "tierling.unx");
  EXPECT_EQ(files.contents("TIERLING.UNX"), "journal");
  // The source is gone since the rename above, and that is what is reported, although the target
  // exists.
  EXPECT_EQ(errorOf([&] { files.rename("TIERLING.UND", "TIERLING.UNX"); }), RunError::FileNotFound);
  files.remove("Tierling.Unx");
  EXPECT_FALSE(files.exists("TIERLING.UNX"));
  EXPECT_EQ(errorOf([&] { files.remove("tierling.unx"); }), RunError::FileNotFound);
  EXPECT_EQ(errorOf([&] { files.remove("NOPE\\tierling.unx"); }), RunError::PathNotFound);
  // Refused renames and removals leave no line, and neither do addFile() and addDirectory(): of
  // all the calls above just two changed files.
  EXPECT_EQ(files.changes(),
            (std::vector<std::string>{"rename tierling.und tierling.unx", "remove tierling.unx"}));
}

// As on a disk: a file is the same file, whatever is written to it or
// whatever it is called, until another is put in its place.
TEST(MemoryFileSystemTest, EachFileHasAnIdentityOfItsOwn) {
  MemoryFileSystem files;
  files.addFile("BBS\\USERS.DAT", "users");
  files.addFile("TIERLING.UND", "journal");
  const FileIdentity users = files.identity("bbs\\users.dat");
  const FileIdentity journal = files.identity("tierling.und");
  EXPECT_NE(users, journal);
  EXPECT_NE(files.identity("BBS"), users);
  EXPECT_EQ(files.identity("."), MemoryFileSystem::kCurrentDirectory);
  EXPECT_EQ(files.currentDirectory(),
            (FileFacts{FileKind::Directory, false, MemoryFileSystem::kCurrentDirectory, 0}));

  // Adding over a file that is there replaces its bytes only, and emptying it through WriteText
  // does the same; replaceFile() at the end is the contrast.
  files.addFile("BBS\\USERS.DAT", "written in place");
  files.open("bbs\\users.dat", OpenMode::WriteText)->writeAt(0, "x");
  EXPECT_EQ(files.identity("BBS\\USERS.DAT"), users);
  files.rename("TIERLING.UND", "TIERLING.UNX");
  EXPECT_EQ(files.identity("TIERLING.UNX"), journal);
  // The old name is free after the rename, so this open makes a new file, which must not take over
  // the journal's identity.
  files.open("TIERLING.UND", OpenMode::OwnWrite);
  EXPECT_NE(files.identity("TIERLING.UND"), journal);

  // A sweep puts back the files a stopped run left: those that stay keep theirs.
  MemoryFileSystem::Files left = files.files();
  // Files is keyed by folded host paths, so these names are lower case with "/", unlike the DOS
  // paths given to the other calls. No file may be open at replaceFiles(); the opens above were
  // all temporaries.
  left.erase("tierling.und");
  left["bbs/new.dat"] = "new";
  files.replaceFiles(left);
  EXPECT_EQ(files.identity("BBS\\USERS.DAT"), users);
  EXPECT_EQ(files.identity("TIERLING.UNX"), journal);
  EXPECT_NE(files.identity("BBS\\NEW.DAT"), users);

  files.replaceFile("BBS\\USERS.DAT", "another file");
  EXPECT_NE(files.identity("BBS\\USERS.DAT"), users);
}

TEST(MemoryFileSystemTest, FactsTellWhatIsAtAName) {
  MemoryFileSystem files;
  files.addFile("BBS\\USERS.DAT", "users");
  files.addFifo("BBS\\FIFO");
  files.addFile("BBS\\LINKED.DAT", "linked");
  files.markLink("BBS\\LINKED.DAT");
  // There is no file at this name, so the mark makes a link to nowhere; LINKED.DAT above was added
  // first and is a link to a real file.
  files.markLink("BBS\\NOWHERE.DAT");
  const auto facts = [&](std::string_view path) { return files.facts(path); };
  EXPECT_EQ(facts("bbs\\users.dat"),
            (FileFacts{FileKind::Regular, false, files.identity("BBS\\USERS.DAT"), 5}));
  EXPECT_EQ(facts("BBS"), (FileFacts{FileKind::Directory, false, files.identity("BBS"), 0}));
  EXPECT_EQ(facts("BBS\\FIFO"),
            (FileFacts{FileKind::Other, false, files.identity("BBS\\FIFO"), 0}));
  // The link flag is set, but kind and size are those of the file reached: Regular, and 6 for the
  // bytes of "linked".
  EXPECT_EQ(facts("BBS\\LINKED.DAT"),
            (FileFacts{FileKind::Regular, true, files.identity("BBS\\LINKED.DAT"), 6}));
  ASSERT_TRUE(facts("BBS\\NOWHERE.DAT"));
  EXPECT_EQ(facts("BBS\\NOWHERE.DAT")->kind, FileKind::Other);
  EXPECT_TRUE(facts("BBS\\NOWHERE.DAT")->link);
  // A missing name in a directory that exists is an ordinary answer, nullopt; only a missing
  // directory is a failure, as the next check shows.
  EXPECT_EQ(facts("BBS\\NONE.DAT"), std::nullopt);
  EXPECT_EQ(failureOf([&] { facts("NOPE\\USERS.DAT"); }),
            fatal(RunError::PathNotFound, Operation::ResolvePath));
}

// Every open, and the probe, refuses a FIFO; the Own modes refuse a link,
// even one to nowhere (nothing is made through it), and a file the run may
// not trust, with the reason; the other modes reach the file as ever.
TEST(MemoryFileSystemTest, OwnModesRefuseLinksAndFilesNotToTrust) {
  MemoryFileSystem files;
  files.addFifo("FIFO");
  files.addFile("LINKED.UND", "linked");
  files.markLink("LINKED.UND");
  files.markLink("NOWHERE.UND");
  files.addFile("OTHERS.UND", "others'");
  files.markUntrusted("OTHERS.UND", "it belongs to user 1001");
  for (const OpenMode mode :
       {OpenMode::ReadLines, OpenMode::Append, OpenMode::WriteText, OpenMode::Bytes,
        OpenMode::ExistingBytes, OpenMode::ExistingBytesReadOnly, OpenMode::OwnRead,
        OpenMode::OwnWrite, OpenMode::OwnBytes}) {
    // Names the mode in the message of a failure inside the loop, where the line alone would not
    // tell which round failed.
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(openError(files, "fifo", mode), RunError::PathFileAccessError);
    EXPECT_EQ(errorOf([&] { files.probe("fifo", mode); }), RunError::PathFileAccessError);
  }
  for (const OpenMode mode : {OpenMode::OwnRead, OpenMode::OwnWrite, OpenMode::OwnBytes}) {
    SCOPED_TRACE(static_cast<int>(mode));
    for (const std::string_view path : {"linked.und", "nowhere.und"}) {
      // Catches the whole failure rather than its error code, because the reason is needed to tell
      // a link from another user's file: both are PermissionDenied.
      const std::optional<FatalError> failure = caughtFailure([&] { files.open(path, mode); });
      ASSERT_TRUE(failure) << path;
      EXPECT_EQ(failure->error(), RunError::PermissionDenied);
      EXPECT_EQ(failure->detail().reason, "it is a symbolic link");
      EXPECT_EQ(errorOf([&] { files.probe(path, mode); }), RunError::PermissionDenied);
    }
    const std::optional<FatalError> failure =
        caughtFailure([&] { files.open("others.und", mode); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error(), RunError::PermissionDenied);
    EXPECT_EQ(failure->detail().reason, "it belongs to user 1001");
  }
  // OwnWrite creates missing files, so a link to nowhere followed by mistake would have left one
  // here.
  EXPECT_FALSE(files.isFile("NOWHERE.UND"));
  EXPECT_EQ(files.contents("LINKED.UND"), "linked");
  EXPECT_EQ(files.open("linked.und", OpenMode::ReadLines)->readAll(), "linked");
  EXPECT_EQ(files.open("others.und", OpenMode::ExistingBytesReadOnly)->readAll(), "others'");

  // A link is removed, not followed; one renamed is a link still.
  files.remove("NOWHERE.UND");
  // The removal took the mark with it, so the same open that was refused in the loop now makes a
  // plain file.
  files.open("NOWHERE.UND", OpenMode::OwnWrite);
  files.rename("LINKED.UND", "MOVED.UND");
  EXPECT_EQ(errorOf([&] { files.open("moved.und", OpenMode::OwnRead); }),
            RunError::PermissionDenied);
  // The mark moved to MOVED.UND with the rename, which leaves the old name free for a new file.
  // There is no assertion because a refusal would throw and fail the test.
  files.open("linked.und", OpenMode::OwnWrite);
}

TEST(MemoryFileSystemTest, OwnModesOpenTheRunsOwnFiles) {
  MemoryFileSystem files;
  // Of the Own modes only OwnWrite creates; the other two need the file to be there.
  EXPECT_EQ(openError(files, "TIERLING.UND", OpenMode::OwnRead), RunError::FileNotFound);
  EXPECT_EQ(openError(files, "TIERLING.UND", OpenMode::OwnBytes), RunError::FileNotFound);
  {
    const std::unique_ptr<File> made = files.open("TIERLING.UND", OpenMode::OwnWrite);
    made->writeAt(0, "journal");
    // Unlike WriteText, OwnWrite lets the same handle read back what it wrote.
    EXPECT_EQ(made->readAll(), "journal");
  }
  // OwnBytes keeps the contents, so one byte at offset 0 turns "journal" into "Journal".
  files.open("tierling.und", OpenMode::OwnBytes)->writeAt(0, "J");
  const std::unique_ptr<File> read = files.open("tierling.und", OpenMode::OwnRead);
  EXPECT_EQ(read->readAll(), "Journal");
  EXPECT_EQ(errorOf([&] { read->writeAt(0, "x"); }), RunError::PathFileAccessError);
  files.open("tierling.und", OpenMode::OwnWrite);
  EXPECT_EQ(files.contents("TIERLING.UND"), "");
  // A write is noted as key, offset and length. The first OwnWrite is a "create" and the second an
  // "empty"; opening with OwnBytes or OwnRead changes nothing and is not noted, nor is the refused
  // write.
  EXPECT_EQ(files.changes(),
            (std::vector<std::string>{"create tierling.und", "write tierling.und 0 7",
                                      "write tierling.und 0 1", "empty tierling.und"}));
  // The modes that write lock the file.
  files.lockElsewhere("TIERLING.UND");
  EXPECT_EQ(openError(files, "TIERLING.UND", OpenMode::OwnWrite), RunError::PermissionDenied);
  EXPECT_EQ(openError(files, "TIERLING.UND", OpenMode::OwnBytes), RunError::PermissionDenied);
  // Reading stays possible while another process holds the lock.
  files.open("TIERLING.UND", OpenMode::OwnRead);
}

// Once a file has been seen at a name, a later open that finds another file
// there is refused; a file removed or renamed through the file system is
// forgotten, so one made again under the name is taken.
TEST(MemoryFileSystemTest, AFileReplacedSinceItWasSeenIsRefused) {
  MemoryFileSystem files;
  files.addFile("BBS\\USERS.DAT", "users");
  files.addFile("TIERLING.UND", "journal");
  files.addFile("BBS\\LOG.TXT", "log");
  // The three files are seen in three different ways, by facts(), by an open and by a probe, and
  // each must be enough for a later replacement to be noticed.
  ASSERT_TRUE(files.facts("BBS\\USERS.DAT"));
  files.open("TIERLING.UND", OpenMode::OwnRead);
  files.probe("BBS\\LOG.TXT", OpenMode::Append);
  files.replaceFile("BBS\\USERS.DAT", "other users");
  files.replaceFile("TIERLING.UND", "other journal");
  // Taking the file out through replaceFiles() stands for a removal from outside: unlike remove(),
  // it does not make the file system forget that the name was seen.
  MemoryFileSystem::Files gone = files.files();
  gone.erase("bbs/log.txt");
  files.replaceFiles(gone);

  // Append would create a missing file, but the log was seen before, so its absence is refused
  // too, and the check after the loop confirms that none was made.
  struct Case {
    std::string_view path;
    OpenMode mode;
    std::string_view reason;
  } const cases[] = {
      {"bbs\\users.dat", OpenMode::ExistingBytes, "the file was replaced since it was looked up"},
      {"BBS\\USERS.DAT", OpenMode::ReadLines, "the file was replaced since it was looked up"},
      {"TIERLING.UND", OpenMode::OwnWrite, "the file was replaced since it was looked up"},
      {"BBS\\LOG.TXT", OpenMode::Append, "the file was removed since it was looked up"},
  };
  for (const Case& c : cases) {
    const std::optional<FatalError> failure = caughtFailure([&] { files.open(c.path, c.mode); });
    ASSERT_TRUE(failure) << c.path;
    EXPECT_EQ(failure->error(), RunError::PermissionDenied) << c.path;
    EXPECT_EQ(failure->detail().reason, c.reason) << c.path;
  }
  EXPECT_EQ(errorOf([&] { files.lock("BBS\\USERS.DAT"); }), RunError::PermissionDenied);
  EXPECT_EQ(errorOf([&] { files.probe("BBS\\USERS.DAT", OpenMode::ReadLines); }),
            RunError::PermissionDenied);
  EXPECT_FALSE(files.isFile("BBS\\LOG.TXT"));
  // What is there now is told as it is.
  EXPECT_EQ(files.facts("BBS\\USERS.DAT")->identity, files.identity("BBS\\USERS.DAT"));

  // remove() and rename() work on the replaced files and clear what was remembered for the name,
  // so the files made next under the same names open without complaint.
  files.remove("TIERLING.UND");
  files.open("TIERLING.UND", OpenMode::OwnWrite)->writeAt(0, "new journal");
  files.rename("BBS\\USERS.DAT", "BBS\\USERS.OLD");
  files.addFile("BBS\\USERS.DAT", "made again");
  EXPECT_EQ(files.open("BBS\\USERS.DAT", OpenMode::ReadLines)->readAll(), "made again");
}

TEST(MemoryFileSystemTest, NotesEveryChangeAndKeepsTheFilesAfterOne) {
  MemoryFileSystem files;
  files.addFile("LOGS\\RANKLOG.TXT", "old");
  // Change 3 will be the cut-back: the write is 1 and the flush is 2, while addFile() is not
  // counted.
  files.keepFilesAfterChange(3);
  {
    const std::unique_ptr<File> log = files.open("logs\\ranklog.txt", OpenMode::Append);
    log->writeAt(3, "+new");
    log->flush();
    // Cuts "old+new" from 7 bytes to 3, so the copy kept right after it holds "old" again.
    log->cutBack(3);
  }
  files.open("logs\\new.ans", OpenMode::WriteText)->writeAt(0, "x");
  // Takes the path of a file but flushes, and notes, the directory it is in: "flush-dir logs".
  files.flushDirectoryOf("LOGS\\NEW.ANS");
  EXPECT_EQ(files.changes(),
            (std::vector<std::string>{"write logs/ranklog.txt 3 4", "flush logs/ranklog.txt",
                                      "cut logs/ranklog.txt 3", "create logs/new.ans",
                                      "write logs/new.ans 0 1", "flush-dir logs"}));
  ASSERT_TRUE(files.keptFiles());
  // new.ans is missing from the copy because creating it was change 4, one after the copy was
  // taken.
  EXPECT_EQ(*files.keptFiles(), (MemoryFileSystem::Files{{"logs/ranklog.txt", "old"}}));
}

}  // namespace
}  // namespace tierling::testing

#include "run/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/syscalls.h"
#include "run/undo.h"
#include "testing/fake_terminal.h"
#include "testing/fault_syscalls.h"
#include "testing/in_process_run.h"
#include "testing/record_layout.h"
#include "testing/scratch_dir.h"

namespace tierling {
namespace {

using testing::EmailDat;
using testing::EmailHdr;
using testing::InProcessRun;
using testing::runOnPosix;
using testing::ScratchDir;
using testing::UsersDat;

// Lays out a board whose users all have their due rank and title already,
// except where `users` says otherwise.
void writeBoard(const ScratchDir& dir, const std::string& config, const std::string& users) {
  dir.writeFile("tierling.cfg", config);
  dir.makeDir("data");
  dir.makeDir("sys/LOGS");
  dir.makeDir("sys/misc");
  dir.makeDir("sys/msgs");
  dir.writeFile("data/users.dat", users);
  dir.writeFile("hdrsup.dat", std::string(EmailHdr::kRecord, 'h'));
  dir.writeFile("emailsup.dat", std::string(EmailDat::kRecord, 'e'));
}

std::string userFile(int records, const std::string& title, unsigned char level) {
  std::string bytes(static_cast<std::size_t>(records) * UsersDat::kRecord, '\0');
  for (int i = 2; i < records; ++i) {
    const std::string name(1, static_cast<char>('A' + i));
    testing::putUserFields(bytes, static_cast<std::size_t>(i) * UsersDat::kRecord,
                           {.name = name, .title = title, .score = 100, .level = level});
  }
  return bytes;
}

const char kOneRank[] = "data\r\nsys\r\nMember\r\n20\r\n0\r\nSysop\r\n";

TEST(DriverTest, MissingConfigurationStopsAfterItsStatusLine) {
  ScratchDir dir;
  const InProcessRun run = runOnPosix();
  EXPECT_EQ(run.status, 53);
  EXPECT_EQ(run.events, (std::vector<std::string>{"banner", "status Configuration", "flush"}));
  EXPECT_EQ(run.output, "\nFile not found in module TIERLING at address 0002:0101\n");
  EXPECT_EQ(run.keyWaits, 0);
}

// A TIERLING.CFG saved with LF alone reads as too few lines; the report stays
// the run's, and a line says why. One with CR LF that fails gets no such line.
TEST(DriverTest, ConfigurationWithLineFeedsAloneGetsAHint) {
  const struct {
    const char* config;
    int status;
    bool hint;
  } cases[] = {
      {"data\nsys\nMember\n20\n0\nSysop\n", 62, true},
      {"data\r\nsys\r\n", 62, false},
      {"data\r\nsys\r\nMember\r\n99999\r\n0\r\nSysop\r\n", 6, false},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.writeFile("tierling.cfg", c.config);
    const InProcessRun run = runOnPosix();
    EXPECT_EQ(run.status, c.status) << c.config;
    EXPECT_EQ(run.errors.find("lines end in LF alone") != std::string::npos, c.hint) << run.errors;
  }
}

TEST(DriverTest, ReportAtTheConsoleWaitsForOneKey) {
  ScratchDir dir;
  const InProcessRun run = runOnPosix(realSyscalls(), true);
  EXPECT_EQ(run.status, 53);
  EXPECT_EQ(run.output,
            "\r\nFile not found in module TIERLING at address 0002:0101\r\n"
            "\r\nHit any key to return to system<key>\r\n");
  EXPECT_EQ(run.keyWaits, 1);
}

TEST(DriverTest, RunWithoutMarkedUsersSkipsBulletinAndMail) {
  ScratchDir dir;
  writeBoard(dir, kOneRank, userFile(4, "Member", 20));
  const InProcessRun run = runOnPosix();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.events,
            (std::vector<std::string>{"banner", "status Configuration", "status Load", "bar 7 67",
                                      "bar 7 100", "complete 7", "status Save", "complete 8",
                                      "status Log", "closing", "flush"}));
  EXPECT_FALSE(dir.exists("sys/misc/promoted.ans"));
  EXPECT_FALSE(dir.exists("sys/msgs/email.hdr"));
  EXPECT_FALSE(dir.exists("sys/msgs/email.dat"));
  EXPECT_EQ(run.clockReadings, 1);
}

TEST(DriverTest, MarkedUsersGetBulletinAndMail) {
  ScratchDir dir;
  writeBoard(dir, kOneRank, userFile(4, "Member", 10));
  const InProcessRun run = runOnPosix();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.events,
            (std::vector<std::string>{"banner", "status Configuration", "status Load", "bar 7 67",
                                      "bar 7 100", "complete 7", "status Save", "bar 8 67",
                                      "bar 8 100", "complete 8", "status Log", "status Bulletin",
                                      "status Mail", "closing", "flush"}));
  EXPECT_EQ(dir.readFile("sys/misc/promoted.ans").size(), 713u);
  EXPECT_EQ(dir.readFile("sys/msgs/email.hdr").size(), 2u * EmailHdr::kRecord);
  EXPECT_EQ(dir.readFile("sys/msgs/email.dat").size(), 2u * EmailDat::kRecord);
}

// A failure a later stage would meet is found before the first write: the
// report is that stage's, the screen shows the load's lines, and nothing is
// written or created.
TEST(DriverTest, MissingMessageDirectoryStopsTheRunBeforeItWrites) {
  ScratchDir dir;
  const std::string users = userFile(3, "Member", 10);
  writeBoard(dir, kOneRank, users);
  std::filesystem::remove(dir.at("sys/msgs"));
  const InProcessRun run = runOnPosix();
  EXPECT_EQ(run.status, 76);
  EXPECT_EQ(run.output, "\nPath not found in module TIERLING at address 0008:0104\n");
  EXPECT_EQ(run.events, (std::vector<std::string>{"banner", "status Configuration", "status Load",
                                                  "bar 7 100", "complete 7", "flush"}));
  EXPECT_EQ(dir.readFile("data/users.dat"), users);
  EXPECT_FALSE(dir.exists("sys/LOGS/RANKLOG.TXT"));
  EXPECT_FALSE(dir.exists("sys/misc/promoted.ans"));
  EXPECT_FALSE(dir.exists("sys/msgs"));
}

// A message base that cannot be closed properly is reported, and the run
// never says "All done!" first.
TEST(DriverTest, FailingCloseOfTheMessageBaseIsReportedBeforeAllDone) {
  ScratchDir dir;
  writeBoard(dir, kOneRank, userFile(3, "Member", 10));
  testing::FaultySyscalls syscalls;
  syscalls.inject({.call = testing::Call::Close, .error = EIO, .pathEndsWith = "email.dat"});
  const InProcessRun run = runOnPosix(syscalls);
  EXPECT_EQ(run.status, 57);
  EXPECT_EQ(run.output, "\nDevice I/O error in module TIERLING at address 0009:0114\n");
  EXPECT_EQ(std::count(run.events.begin(), run.events.end(), "closing"), 0);
  EXPECT_EQ(syscalls.faultsHit(), 1);
}

// A message base that cannot be put back after a failed write: the report
// names the first failure, and the line on standard error goes on after its
// reason to say what each file holds. At the console that line comes before
// the key wait.
TEST(DriverTest, MessageBaseLeftUnsoundIsNamedOnStandardError) {
  for (const bool atTerminal : {false, true}) {
    SCOPED_TRACE(atTerminal ? "at the console" : "redirected");
    ScratchDir dir;
    writeBoard(dir, kOneRank, userFile(4, "Old", 10));
    testing::FaultySyscalls syscalls;
    syscalls.inject({.call = testing::Call::Pwrite, .error = ENOSPC, .pathEndsWith = "email.hdr"});
    syscalls.inject({.call = testing::Call::Ftruncate, .error = EIO, .pathEndsWith = "email.dat"});
    const InProcessRun run = runOnPosix(syscalls, atTerminal);
    const std::string lineEnd = atTerminal ? "\r\n" : "\n";
    const auto subject = [&](const char* dos, const char* host) {
      return std::string(dos) + " (" + dir.at(host) + ")";
    };
    const std::string headers = subject("sys\\msgs\\email.hdr", "sys/msgs/email.hdr");
    const std::string texts = subject("sys\\msgs\\email.dat", "sys/msgs/email.dat");
    EXPECT_EQ(run.status, 61);
    EXPECT_EQ(run.output.substr(0, lineEnd.size() * 2 + 49),
              lineEnd + "Disk full in module TIERLING at address 0008:0112" + lineEnd);
    EXPECT_EQ(run.errors,
              "tierling: " + headers +
                  ": Disk full: No space left on device; the message base could not be "
                  "put back: " +
                  texts + " is 710 bytes long and should be 0, " + headers +
                  " is 0 bytes long and should be 0\n"
                  "tierling: this run stopped after it began writing the board's "
                  "files; tierling --undo, or the next run, takes back what it wrote\n");
    EXPECT_EQ(run.keyWaits, atTerminal ? 1 : 0);
    EXPECT_EQ(dir.readFile("sys/msgs/email.dat").size(), 2u * EmailDat::kRecord);
    // The journal takes the lone texts out again, with everything else the run wrote.
    const std::unique_ptr<FileSystem> files = newPosixFileSystem(realSyscalls());
    testing::FakeTerminal terminal;
    EXPECT_EQ(runUndo(*files, terminal), 0) << terminal.errors;
    EXPECT_FALSE(dir.exists("sys/msgs/email.dat"));
    EXPECT_FALSE(dir.exists("sys/msgs/email.hdr"));
    EXPECT_EQ(dir.readFile("data/users.dat"), userFile(4, "Old", 10));
  }
}

}  // namespace
}  // namespace tierling

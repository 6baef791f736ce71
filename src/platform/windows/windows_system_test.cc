#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/break_guard.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "testing/scratch_dir.h"

namespace tierling {
namespace {

TEST(WindowsClockTest, ReadsTheLocalTimeToHundredths) {
  SYSTEMTIME before{};
  GetLocalTime(&before);
  const ClockReading reading = newSystemClock()->now();
  EXPECT_EQ(reading.year, before.wYear);
  EXPECT_EQ(reading.month, before.wMonth);
  EXPECT_GE(reading.hundredths, 0);
  EXPECT_LE(reading.hundredths, 99);
  EXPECT_LE(reading.second, 59);
}

// Standard output sent to a file while it lives.
class StandardOutputToFile {
 public:
  explicit StandardOutputToFile(const wchar_t* path)
      : saved_(GetStdHandle(STD_OUTPUT_HANDLE)),
        file_(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {
    SetStdHandle(STD_OUTPUT_HANDLE, file_);
  }
  ~StandardOutputToFile() {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    CloseHandle(file_);
  }
  StandardOutputToFile(const StandardOutputToFile&) = delete;
  StandardOutputToFile& operator=(const StandardOutputToFile&) = delete;

 private:
  HANDLE saved_;
  HANDLE file_;
};

TEST(WindowsTerminalTest, RedirectedOutputGetsTheBytesWithCrLfLineEnds) {
  testing::ScratchDir dir;
  {
    const StandardOutputToFile redirect(L"out.txt");
    std::unique_ptr<Terminal> terminal = newSystemTerminal();
    EXPECT_FALSE(terminal->outputIsTerminal());
    EXPECT_FALSE(terminal->isConsole());
    terminal->write("Reading TIERLING.CFG file.\n");
    terminal->write("\r\nFile not found in module TIERLING at address 0002:0101\r");
    terminal->write("\n\xe2\x96\x88\x81\n");  // other bytes go out as they are
  }
  EXPECT_EQ(dir.readFile("out.txt"),
            "Reading TIERLING.CFG file.\r\n"
            "\r\nFile not found in module TIERLING at address 0002:0101\r\n"
            "\xe2\x96\x88\x81\r\n");
}

// The break keys themselves need a console to press them on; that the guard
// keeps a drive that is not ready from asking the user is checked here.
TEST(WindowsBreakGuardTest, NoDialogueBoxWhileItLives) {
  const UINT before = GetErrorMode();
  {
    BreakGuard guard;
    EXPECT_NE(GetErrorMode() & SEM_FAILCRITICALERRORS, 0u);
  }
  EXPECT_EQ(GetErrorMode(), before);
}

}  // namespace
}  // namespace tierling

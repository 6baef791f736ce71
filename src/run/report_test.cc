/*
 * Checks the text a failure leaves behind, first the detail string alone and then the whole
 * report. A table runs failureDetailText over clean, empty and hostile bytes, and the second test
 * sends such bytes through reportFatalError to see which stream each part reaches.
 */
#include "run/report.h"

#include <gtest/gtest.h>

#include <string>

#include "display/null_display.h"
#include "run/driver.h"
#include "testing/fake_terminal.h"

namespace tierling {
namespace {

// What a failure is about and its reason come from host paths, names and
// the board's files: whatever bytes they hold, the detail is one line of
// printable UTF-8.
TEST(FailureDetailTest, AboutAndReasonShowControlsAndBrokenUtf8AsQuestionMarks) {
  // Each byte of a broken sequence gets its own question mark, so C0 AF gives two, while a
  // well-formed C2 9B is one control character and gives one.
  const struct {
    const char* what;
    FailureDetail detail;
    std::string text;
  } cases[] = {
      {"plain", {"TIERLING.CFG line 5", "40000"}, "TIERLING.CFG line 5: Overflow: 40000"},
      {"nothing to say", {}, "Overflow"},
      {"no reason", {"a", ""}, "a: Overflow"},
      {"no subject", {"", "b"}, "Overflow: b"},
      {"a line end and an escape in a host path",
       {"bbs\\sys\\misc\\promoted.ans (/srv/bbs\n\x1b[2J/misc/promoted.ans)", ""},
       "bbs\\sys\\misc\\promoted.ans (/srv/bbs??[2J/misc/promoted.ans): Overflow"},
      {"C1 controls raw and in UTF-8",
       {"/srv/\x9b"
        "31m",
        "user \xc2\x9b"
        "0m"},
       "/srv/?31m: Overflow: user ?0m"},
      {"broken UTF-8 in a host path", {"/srv/J\x81rgen/\xc0\xaf", ""}, "/srv/J?rgen/??: Overflow"},
      {"UTF-8 names and code page 437 text already shown pass",
       {"/srv/caf\xc3\xa9", "\"Ren\xc3\xa9\""},
       "/srv/caf\xc3\xa9: Overflow: \"Ren\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureDetailText(RunError::Overflow, c.detail), c.text) << c.what;
  }
}

// The expected output also fixes the branches taken: bare line feeds and no key prompt, as for
// output that is not a terminal or console.
TEST(FailureDetailTest, ReportPutsTheFilteredDetailOnStandardError) {
  NullDisplay display;
  testing::FakeTerminal terminal;
  const RunFailure failure{RunError::FileNotFound,
                           "0007:0104",
                           {"bbs\\sys\\misc\\promoted.ans (/srv/\x1b]0;owned\x07)", "\r\xe2\x80"}};
  // The return value is the exit status that exitStatusOf gives for FileNotFound.
  EXPECT_EQ(reportFatalError(failure, display, terminal), 53);
  EXPECT_EQ(terminal.output, "\nFile not found in module TIERLING at address 0007:0104\n");
  // The reason is a carriage return and a cut-off two-byte sequence, hence three marks.
  EXPECT_EQ(terminal.errors,
            "tierling: bbs\\sys\\misc\\promoted.ans (/srv/?]0;owned?): File not found: ???\n");
}

}  // namespace
}  // namespace tierling

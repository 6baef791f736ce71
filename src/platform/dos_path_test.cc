/*
 * Tests path splitting, path refusal and name comparison through tables of cases and direct
 * checks. outcomeOf turns a parse into a short text, so accepted and refused paths can share a
 * table, and the wrong operation in a failure shows up as a different text.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/stage_helpers.h"

namespace tierling {
namespace {

using Parts = std::vector<std::string>;

// "ok", or the error's text and its operation, so one EXPECT_EQ checks both.
std::string outcomeOf(const std::string& path, DosPath& parsed) {
  // The assignment happens only when the parse returns, so after a failure `parsed` keeps its
  // earlier value.
  const std::optional<FatalError> failure =
      testing::caughtFailure([&] { parsed = parseDosPath(path, Operation::OpenAppend); });
  if (!failure) return "ok";
  return std::string(messageText(failure->error())) +
         (failure->operation() == Operation::OpenAppend ? "" : " (wrong operation)");
}

TEST(DosPathTest, TakesPathsApart) {
  struct Case {
    std::string path;
    bool fromRoot;
    Parts components;
  };
  const Case cases[] = {
      {"users.dat", false, {"users.dat"}},
      {"\\LOGS\\RANKLOG.TXT", true, {"LOGS", "RANKLOG.TXT"}},
      {"/misc/promoted.ans", true, {"misc", "promoted.ans"}},
      {"BBS/msgs\\email.hdr", false, {"BBS", "msgs", "email.hdr"}},
      {"\\BBS\\\\users.dat", true, {"BBS", "users.dat"}},  // directory with a trailing backslash
      {"\\\\//BBS//", true, {"BBS"}},
      {"..\\BBS\\.\\users.dat", false, {"..", "BBS", ".", "users.dat"}},
      {" BBS \\my file", false, {" BBS ", "my file"}},  // blanks are the name's own
      {"\x81"
       "ber\\\xff",
       false,
       {"\x81"
        "ber",
        "\xff"}},  // code page 437 letters
      {"", false, {}},
      {"\\", true, {}},
  };
  for (const Case& c : cases) {
    DosPath parsed;
    ASSERT_EQ(outcomeOf(c.path, parsed), "ok") << c.path;
    EXPECT_EQ(parsed, (DosPath{c.fromRoot, c.components})) << c.path;
  }
}

TEST(DosPathTest, RefusesDrivesAndBadNames) {
  struct Case {
    std::string path;
    const char* outcome;
  };
  // The case with a NUL byte passes its length, 5, because a string built from the bare literal
  // would stop at "BBS".
  std::vector<Case> cases = {
      {"C:\\BBS\\users.dat", "Device unavailable"},
      {"c:users.dat", "Device unavailable"},
      {"Z:", "Device unavailable"},
      {"C:\\BBS*", "Device unavailable"},  // the drive is looked at first
      {"1:\\BBS", "Bad file name"},
      {"\\C:\\BBS", "Bad file name"},
      {"BBS\\users.dat:", "Bad file name"},
      {"ab:c", "Bad file name"},
      {std::string("BBS\0x", 5), "Bad file name"},
  };
  // Each character is tried alone inside the second component, which shows that the check reaches
  // past the first separator.
  for (const char c : std::string("*?\"+,;<=>[]|")) {
    cases.push_back({std::string("BBS\\us") + c + "ers.dat", "Bad file name"});
  }
  // Includes both ends of the tested control range, 1 and 31, as well as 127, which lies apart
  // from it.
  for (const int c : {1, 9, 10, 13, 26, 31, 127}) {
    cases.push_back({std::string("BBS\\us") + static_cast<char>(c) + "ers", "Bad file name"});
  }
  const std::string longest(kLongestName, 'n');
  cases.push_back({"\\BBS\\" + longest, "ok"});
  cases.push_back({"\\BBS\\" + longest + "n", "Bad file name"});
  // The host path "/d/d/.../x" with and without room for its terminator.
  std::string deep = "\\";
  while (deep.size() < kHostPathRoom - 1) deep += "d\\";
  // The loop grows an odd length by two, so it already stops at 4095 and the resize keeps that
  // length exact.
  deep.resize(kHostPathRoom - 1);
  // Replaces the trailing separator, which would not count towards the host path: with it the
  // length would be 4094, one short of the limit.
  deep.back() = 'x';
  cases.push_back({deep, "ok"});
  // At 4096 bytes only the whole path is too long; its last component, "dxx", is far below
  // kLongestName.
  cases.push_back({deep + "x", "Bad file name"});
  // The text is 4097 bytes long, but its two extra leading separators vanish in the split, leaving
  // a host path of 4095.
  cases.push_back({"\\\\\\" + deep.substr(1), "ok"});  // skipped separators do not count

  for (const Case& c : cases) {
    DosPath parsed;
    EXPECT_EQ(outcomeOf(c.path, parsed), c.outcome) << c.path.substr(0, 40);
  }
}

TEST(DosPathTest, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(sameNameIgnoringCase("USERS.DAT", "users.dat"));
  EXPECT_TRUE(sameNameIgnoringCase("RankLog.Txt", "rANKlOG.tXT"));
  EXPECT_FALSE(sameNameIgnoringCase("users.dat", "users.da"));
  // The two bytes differ by 32, just as "A" and "a" do, so folding by that bit alone would wrongly
  // match them. The brackets and braces below are such a pair too.
  EXPECT_FALSE(sameNameIgnoringCase("a@", "a`"));  // 0x40 and 0x60 are not letters
  EXPECT_FALSE(sameNameIgnoringCase("[x]", "{x}"));
  EXPECT_FALSE(sameNameIgnoringCase("\xc1", "\xe1"));  // no case beyond ASCII
  // These are the capital and small C with cedilla in code page 437, which still count as
  // different names.
  EXPECT_FALSE(sameNameIgnoringCase("\x80", "\x87"));
}

}  // namespace
}  // namespace tierling

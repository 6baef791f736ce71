/*
 * Checks the argument handling and the choice of screen by calling the functions directly, without
 * starting a program. The first test runs a table of command lines through answerArguments and,
 * where that leaves the work to the caller, through parseArguments and parseInvocation as well, so
 * the three are held to agree. The others look into the help texts for phrases and line width, and
 * go through terminal and environment settings.
 */
#include "run/invocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/exit_status.h"
#include "platform/system.h"

namespace tierling {
namespace {

// One row of the table: a command line and what has to come back. The views and pointers own
// nothing, so the text behind them has to outlive the row.
struct Form {
  Program program;
  std::vector<std::string_view> arguments;
  int status;          // -1: a run, or with `request` an undo
  // Empty means that standard output has to stay empty, not that anything will do.
  const char* output;  // the start of standard output
  const char* errors;  // standard error's first line on a usage error (the usage line follows)
  // Last and defaulted, so that only the undo rows need to give it; it is read just for rows with
  // status -1.
  Request request = Request::Run;
};

// Spelled out instead of built from argumentForms(), so a form added, dropped or moved in that
// table shows up as a failure here.
constexpr const char* kTierlingUsage =
    "usage: tierling [--help | -h | --version | -V | --undo] [--quiet | -q]\n";
constexpr const char* kPreviewUsage = "usage: tierling-preview [--help | -h | --version | -V]\n";

// Every form each program takes, and what it answers; everything else gets
// the usage line on standard error and status 2.
TEST(InvocationTest, EachArgumentFormGetsItsAnswer) {
  // Named strings, because the rows below keep their c_str(); a temporary would be gone before the
  // loop reads it.
  const std::string tierlingVersion = std::string("tierling ") + TIERLING_VERSION + "\n";
  const std::string previewVersion =
      std::string("tierling-preview (tierling) ") + TIERLING_VERSION + "\n";
  const Form forms[] = {
      {Program::Tierling, {}, -1, "", ""},
      {Program::Tierling, {"--help"}, 0, kTierlingUsage, ""},
      {Program::Tierling, {"-h"}, 0, kTierlingUsage, ""},
      {Program::Tierling, {"--version"}, 0, tierlingVersion.c_str(), ""},
      {Program::Tierling, {"-V"}, 0, tierlingVersion.c_str(), ""},
      {Program::Tierling, {"--helps"}, 2, "", "tierling: unknown option '--helps'\n"},
      {Program::Tierling, {"-H"}, 2, "", "tierling: unknown option '-H'\n"},
      {Program::Tierling, {"help"}, 2, "", "tierling: unexpected argument 'help'\n"},
      {Program::Tierling, {""}, 2, "", "tierling: unexpected argument ''\n"},
      {Program::Tierling,
       {"TIERLING.CFG"},
       2,
       "",
       "tierling: unexpected argument 'TIERLING.CFG'\n"},
      {Program::Tierling,
       {"--help", "--version"},
       2,
       "",
       "tierling: '--help' takes no other argument ('--version')\n"},
      {Program::Tierling, {"-h", "-h"}, 2, "", "tierling: '-h' takes no other argument ('-h')\n"},
      {Program::Tierling, {"--undo"}, -1, "", "", Request::Undo},
      {Program::Tierling,
       {"--undo", "x"},
       2,
       "",
       "tierling: '--undo' takes no other argument ('x')\n"},
      {Program::Tierling,
       {"--undo", "--undo"},
       2,
       "",
       "tierling: '--undo' takes no other argument ('--undo')\n"},
      {Program::Tierling, {"--UNDO"}, 2, "", "tierling: unknown option '--UNDO'\n"},
      {Program::Tierling, {"undo"}, 2, "", "tierling: unexpected argument 'undo'\n"},
      {Program::Tierling, {"-q"}, -1, "", ""},
      {Program::Tierling, {"--quiet"}, -1, "", ""},
      {Program::Tierling, {"--undo", "-q"}, -1, "", "", Request::Undo},
      {Program::Tierling, {"--quiet", "--undo"}, -1, "", "", Request::Undo},
      {Program::Tierling, {"-q", "-q"}, 2, "", "tierling: '-q' takes no other argument ('-q')\n"},
      {Program::Tierling,
       {"-q", "--help"},
       2,
       "",
       "tierling: '--help' takes no other argument ('-q')\n"},
      {Program::Tierling,
       {"--undo", "-q", "x"},
       2,
       "",
       "tierling: '--undo' takes no other argument ('x')\n"},
      {Program::Preview, {"-q"}, 2, "", "tierling-preview: unknown option '-q'\n"},
      {Program::Preview, {}, -1, "", ""},
      {Program::Preview, {"--help"}, 0, kPreviewUsage, ""},
      {Program::Preview, {"-h"}, 0, kPreviewUsage, ""},
      {Program::Preview, {"--version"}, 0, previewVersion.c_str(), ""},
      {Program::Preview, {"-V"}, 0, previewVersion.c_str(), ""},
      {Program::Preview, {"-v"}, 2, "", "tierling-preview: unknown option '-v'\n"},
      {Program::Preview,
       {"--version", "x"},
       2,
       "",
       "tierling-preview: '--version' takes no other argument ('x')\n"},
      {Program::Preview, {"--undo"}, 2, "", "tierling-preview: unknown option '--undo'\n"},
  };
  for (const Form& form : forms) {
    // Names the row in a failure message. The quotes keep an empty argument visible, which reads
    // as tierling ''.
    std::string described = form.program == Program::Tierling ? "tierling" : "tierling-preview";
    for (std::string_view argument : form.arguments)
      described += " '" + std::string(argument) + "'";
    SCOPED_TRACE(described);
    const std::optional<ArgumentAnswer> answer = answerArguments(form.program, form.arguments);
    if (form.status < 0) {
      EXPECT_FALSE(answer.has_value());
      EXPECT_EQ(parseArguments(form.program, form.arguments), form.request);
      const std::optional<Invocation> invocation = parseInvocation(form.program, form.arguments);
      ASSERT_TRUE(invocation.has_value());
      // The expected flag comes from the row's own arguments, either spelling at any place, so the
      // table needs no column for it.
      EXPECT_EQ(invocation->quiet, std::find(form.arguments.begin(), form.arguments.end(), "-q") !=
                                           form.arguments.end() ||
                                       std::find(form.arguments.begin(), form.arguments.end(),
                                                 "--quiet") != form.arguments.end());
      continue;
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, form.status);
    EXPECT_TRUE(answer->output.starts_with(form.output)) << answer->output;
    // Needed beside the check above: every string starts with an empty one, so that check alone
    // would let unwanted output pass.
    EXPECT_EQ(answer->output.empty(), std::string_view(form.output).empty());
    // On a usage error, the line saying what was wrong, then the usage line.
    const char* usage = form.program == Program::Tierling ? kTierlingUsage : kPreviewUsage;
    EXPECT_EQ(answer->errors, form.errors[0] == '\0' ? "" : form.errors + std::string(usage));
  }
  // An argument from outside is shown through the filter.
  const std::vector<std::string_view> raw = {"-\x1b]0;owned\x07"};
  // The escape and bell bytes each come out as '?'. The cut at 38 is the length of the expected
  // text: 26 up to and including the opening quote, 11 for the argument and 1 for the closing
  // quote. The rest of the message is left out of the comparison.
  EXPECT_EQ(answerArguments(Program::Tierling, raw)->errors.substr(0, 38),
            "tierling: unknown option '-?]0;owned?'");
}

// The help says what a run does and reads, that it takes no other argument,
// the exit statuses, and where the manual is.
TEST(InvocationTest, HelpSaysWhatTheProgramDoes) {
  const std::vector<std::string_view> help = {"--help"};
  const std::string tierling = answerArguments(Program::Tierling, help)->output;
  // Some phrases contain the line break the help text has at that point, so rewrapping the text
  // means changing them too.
  for (const std::string& part : std::vector<std::string>{
           "USERS.DAT", "TIERLING.CFG in the current directory", "takes\nno other argument",
           "Exit status: 0", "See " + manualReference("tierling") + "."}) {
    EXPECT_NE(tierling.find(part), std::string::npos) << part;
  }
  const std::string preview = answerArguments(Program::Preview, help)->output;
  for (const std::string& part : std::vector<std::string>{
           "writes\nnothing", "3 warnings", "tierling-preview >/dev/null && tierling",
           "See " + manualReference("tierling-preview") + "."}) {
    EXPECT_NE(preview.find(part), std::string::npos) << part;
  }
  for (const std::string* text : {&tierling, &preview}) {
    std::size_t start = 0;
    // Measures each line without its newline, from one past the last newline found to the next; 79
    // characters pass and 80 fail. The usage line at the top is measured as well.
    for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LE(end - start, 79u) << text->substr(start, end - start);
    }
  }
}

TEST(InvocationTest, ScreenFollowsTheTerminalAndTheEnvironment) {
  // The rows also fix the precedence: no terminal or a dumb one gives Plain even with NO_COLOR
  // set, and an empty NO_COLOR counts as unset.
  struct Case {
    bool terminal;
    const char* term;
    const char* noColour;
    ScreenForm form;
  } const cases[] = {
      {true, "xterm", nullptr, ScreenForm::Screen},
      {true, "linux", "", ScreenForm::Screen},  // NO_COLOR set but empty
      {true, "xterm", "1", ScreenForm::ScreenWithoutColour},
      {true, "ansi", "yes please", ScreenForm::ScreenWithoutColour},
      {true, "dumb", nullptr, ScreenForm::Plain},
      {true, "dumb", "1", ScreenForm::Plain},
      {true, nullptr, nullptr, ScreenForm::Plain},
      {true, "", nullptr, ScreenForm::Plain},
      {false, "xterm", nullptr, ScreenForm::Plain},
      {false, "xterm", "1", ScreenForm::Plain},
  };
  for (const Case& c : cases) {
    // Streaming a null character pointer is undefined, so an unset variable is printed as a word.
    EXPECT_EQ(chooseScreen(c.terminal, c.term, c.noColour), c.form)
        << c.terminal << " TERM=" << (c.term ? c.term : "(unset)")
        << " NO_COLOR=" << (c.noColour ? c.noColour : "(unset)");
  }
}

}  // namespace
}  // namespace tierling

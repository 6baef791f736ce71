/*
 * Turns a program's command line into either an immediate answer or a request to work on the
 * board, and picks how the screen is drawn. One table of argument forms feeds both the parser and
 * the usage line, so the two cannot list different forms. answerArguments parses first; refused
 * arguments are walked a second time to word the complaint, help and version are answered with
 * text, and a run or an undo yields nothing, which leaves the work to the caller.
 */
#include "run/invocation.h"

#include <cstring>

#include "base/exit_status.h"
#include "platform/system.h"
#include "text/code_page_437.h"

namespace tierling {
namespace {

// The columns are spelling, request, taken by tierling, taken by tierling-preview, quiet; rows
// that stop at four are not quiet forms. The request in a quiet row is a filler that
// parseInvocation does not read.
constexpr ArgumentForm kForms[] = {
    {"--help", Request::Help, true, true},       {"-h", Request::Help, true, true},
    {"--version", Request::Version, true, true}, {"-V", Request::Version, true, true},
    {"--undo", Request::Undo, true, false},      {"--quiet", Request::Run, true, false, true},
    {"-q", Request::Run, true, false, true},
};

// invocation_test.cc looks for phrases of this text, one of them across a line break, and allows
// at most 79 characters a line, so rewrapping can fail it.
constexpr std::string_view kTierlingHelp =
    "Ranks the board's users by the score in USERS.DAT, raises their security\n"
    "levels, writes the changed users back into USERS.DAT in place, appends a\n"
    "block to LOGS\\RANKLOG.TXT and, when any user changed, rewrites the bulletin\n"
    "misc\\promoted.ans and leaves each changed user a message in msgs\\email.hdr\n"
    "and msgs\\email.dat.\n"
    "\n"
    "Everything comes from TIERLING.CFG in the current directory; a run takes\n"
    "no other argument. Before writing anything it makes sure that every file it\n"
    "will write can be written, and it locks USERS.DAT for the whole run.\n"
    "Run tierling-preview first to see what a run would do.\n"
    "\n"
    "Before its first write a run keeps a journal of what it will change,\n"
    "TIERLING.UND beside TIERLING.CFG. tierling --undo puts every board file back\n"
    "as that run found it, and a run that did not finish (killed, the machine\n"
    "down, a full disk) is taken back by the next run before it starts.\n"
    "\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "  --undo         take back the last run, as TIERLING.UND records it\n"
    "  -q, --quiet    with a run or --undo: nothing on standard output unless it\n"
    "                 fails (the report, and the lines on standard error, stay)\n"
    "\n"
    "Exit status: 0 a normal end; 2 an argument it does not take; 4 an undo (or\n"
    "the next run's taking back) that had to leave alone what was changed since;\n"
    "otherwise the number of the fatal error that stopped the run (5 to 76, as\n"
    "in its report).\n";

constexpr std::string_view kPreviewHelp =
    "Shows what a tierling run in the current directory would do, and writes\n"
    "nothing: the ranks and record 1's title, every user's level and title now\n"
    "and after, and warnings about what is legal but most likely a mistake in\n"
    "TIERLING.CFG, and about what would stop a run before it writes anything.\n"
    "Warnings go to standard output with the table and to standard error.\n"
    "\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Exit status: 0 no warning; 3 warnings; 1 standard output could not be\n"
    "written; 2 an argument it does not take; otherwise the number of the fatal\n"
    "error a run would stop with while reading TIERLING.CFG or USERS.DAT.\n"
    "A safe crontab line: tierling-preview >/dev/null && tierling\n";

std::string_view nameOf(Program program) {
  return program == Program::Tierling ? "tierling" : "tierling-preview";
}

bool takes(Program program, const ArgumentForm& form) {
  return program == Program::Tierling ? form.tierling : form.preview;
}

// "usage: tierling [--help | -h | --version | -V | --undo] [--quiet | -q]"
std::string usageLine(Program program) {
  std::string line = "usage: " + std::string(nameOf(program));
  // Plain forms come first, then the quiet ones, each group in its own brackets. tierling-preview
  // takes no quiet form, so its second pass finds nothing and adds no empty brackets.
  for (const bool quiet : {false, true}) {
    std::string forms;
    for (const ArgumentForm& form : kForms) {
      if (!takes(program, form) || form.quiet != quiet) continue;
      forms += (forms.empty() ? "" : " | ") + std::string(form.spelling);
    }
    if (!forms.empty()) line += " [" + forms + "]";
  }
  return line + "\n";
}

// Matches the whole spelling, case included: '-H' finds nothing although '-h' is a form. A form
// that just the other program takes counts as unknown too. The pointer stays good, as the table is
// static.
const ArgumentForm* formOf(Program program, std::string_view argument) {
  for (const ArgumentForm& form : kForms) {
    if (form.spelling == argument && takes(program, form)) return &form;
  }
  return nullptr;
}

// What was wrong with the arguments, for the line before the usage line:
// "unknown option '--config'". The arguments come from outside, so they
// pass the filter for what is printed.
std::string whatWasWrong(Program program, std::span<const std::string_view> arguments) {
  const auto quoted = [](std::string_view argument) {
    return "'" + withoutControlBytes(argument) + "'";
  };
  std::optional<std::string_view> main;
  std::optional<std::string_view> quiet;
  for (const std::string_view argument : arguments) {
    const ArgumentForm* form = formOf(program, argument);
    // Once a main form has been seen, the complaint names it: '--undo -q x' says that '--undo'
    // takes no other argument ('x'), while '-q x' calls 'x' unexpected.
    if (form == nullptr && main) {
      return quoted(*main) + " takes no other argument (" + quoted(argument) + ")";
    }
    if (form == nullptr) {
      return (argument.starts_with('-') ? "unknown option " : "unexpected argument ") +
             quoted(argument);
    }
    std::optional<std::string_view>& slot = form->quiet ? quiet : main;
    if (slot) return quoted(*slot) + " takes no other argument (" + quoted(argument) + ")";
    slot = argument;
  }
  // Refused arguments get here only as a help or version form beside a quiet one. The main form is
  // named first whatever the order: '-q --help' reports '--help' with '-q' in the parentheses.
  if (main && quiet) return quoted(*main) + " takes no other argument (" + quoted(*quiet) + ")";
  return "unexpected arguments";
}

}  // namespace

std::span<const ArgumentForm> argumentForms() { return kForms; }

std::optional<Invocation> parseInvocation(Program program,
                                          std::span<const std::string_view> arguments) {
  Invocation invocation;
  bool requested = false;
  for (const std::string_view argument : arguments) {
    const ArgumentForm* form = formOf(program, argument);
    if (form == nullptr) return std::nullopt;
    // Handled before the request is touched: the quiet rows carry Request::Run, which would
    // otherwise turn '--undo -q' into a run.
    if (form->quiet) {
      if (invocation.quiet) return std::nullopt;
      invocation.quiet = true;
      continue;
    }
    // Refuses a second main form even when it repeats the first, as in '-h -h'.
    if (requested) return std::nullopt;
    requested = true;
    invocation.request = form->request;
  }
  // Can be decided only after the last argument: at the '-q' of '-q --help' the request is still
  // the default run.
  const bool quietTakes = invocation.request == Request::Run || invocation.request == Request::Undo;
  if (invocation.quiet && !quietTakes) return std::nullopt;
  return invocation;
}

std::optional<Request> parseArguments(Program program,
                                      std::span<const std::string_view> arguments) {
  const std::optional<Invocation> invocation = parseInvocation(program, arguments);
  if (!invocation) return std::nullopt;
  return invocation->request;
}

std::optional<ArgumentAnswer> answerArguments(Program program,
                                              std::span<const std::string_view> arguments) {
  const std::optional<Request> request = parseArguments(program, arguments);
  if (!request) {
    return ArgumentAnswer{kExitUsage, "",
                          std::string(nameOf(program)) + ": " + whatWasWrong(program, arguments) +
                              "\n" + usageLine(program)};
  }
  switch (*request) {
    case Request::Run:
    // Both give the same empty answer and the quiet flag is lost here, so a caller learns which it
    // was from parseInvocation.
    case Request::Undo: return std::nullopt;
    case Request::Help:
      return ArgumentAnswer{
          kExitNormal,
          usageLine(program) + "\n" +
              std::string(program == Program::Tierling ? kTierlingHelp : kPreviewHelp) + "\nSee " +
              manualReference(nameOf(program)) + ".\n",
          ""};
    case Request::Version: return ArgumentAnswer{kExitNormal, versionLine(program) + "\n", ""};
  }
  return std::nullopt;
}

std::string versionLine(Program program) {
  const std::string version = TIERLING_VERSION;
  if (program == Program::Tierling) return "tierling " + version;
  return "tierling-preview (tierling) " + version;
}

ScreenForm chooseScreen(bool outputIsTerminal, const char* term, const char* noColour) {
  // The null test has to come before term[0] and strcmp, which would read through the pointer. The
  // whole condition comes before the colour test, so a dumb terminal with NO_COLOR set is Plain.
  if (!outputIsTerminal || term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0) {
    return ScreenForm::Plain;
  }
  if (noColour != nullptr && noColour[0] != '\0') return ScreenForm::ScreenWithoutColour;
  return ScreenForm::Screen;
}

}  // namespace tierling

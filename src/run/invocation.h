#ifndef TIERLING_RUN_INVOCATION_H_
#define TIERLING_RUN_INVOCATION_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tierling {

// What a program was started with, beyond the board's files: its arguments
// and the environment's say on the screen. main() reads both once and hands
// them down; nothing else looks at either.

enum class Program { Tierling, Preview };

// What a form of argument asks for.
enum class Request { Run, Help, Version, Undo };

// One argument form a program takes. A program takes no argument (a run) or
// exactly one of its forms, and tierling may take --quiet beside a run or
// --undo, before it or after.
struct ArgumentForm {
  std::string_view spelling;
  Request request;
  bool tierling;       // taken by tierling
  bool preview;        // taken by tierling-preview
  bool quiet = false;  // --quiet: nothing on standard output unless the run fails
};

// Every form, in the order the usage line lists them.
std::span<const ArgumentForm> argumentForms();

// What the arguments ask for.
struct Invocation {
  Request request = Request::Run;
  bool quiet = false;
};

// The invocation of `arguments`, or nothing for arguments the program does
// not take; parseArguments gives its request alone.
std::optional<Invocation> parseInvocation(Program program,
                                          std::span<const std::string_view> arguments);
std::optional<Request> parseArguments(Program program, std::span<const std::string_view> arguments);

// What the program answers at once, without opening a file.
struct ArgumentAnswer {
  int status;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Nothing for a run or an undo; else the usage, the version (exit status 0)
// or, on standard error, a line naming what was wrong ("tierling: unknown
// option '--config'") and the usage line (exit status 2).
std::optional<ArgumentAnswer> answerArguments(Program program,
                                              std::span<const std::string_view> arguments);

// "tierling 3.0.0": the project's one version.
std::string versionLine(Program program);

// How tierling shows its run.
enum class ScreenForm {
  Screen,               // the 80-column screen in colour
  ScreenWithoutColour,  // the same screen without a colour code (NO_COLOR)
  Plain,                // one line per stage, as with standard output redirected
};

// Standard output not a terminal, or TERM unset or "dumb": Plain. Else
// NO_COLOR set and not empty: ScreenWithoutColour. `term` and `noColour` are
// the variables' values, null when unset.
ScreenForm chooseScreen(bool outputIsTerminal, const char* term, const char* noColour);

}  // namespace tierling

#endif  // TIERLING_RUN_INVOCATION_H_

// tierling-preview: shows what a tierling run in the current directory would
// do to USERS.DAT, and warns of what is most likely a mistake, without
// writing or creating any file. Takes no argument but --help and --version.

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/exit_status.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "run/driver.h"
#include "run/invocation.h"
#include "run/preview.h"
#include "run/report.h"

namespace {

using namespace tierling;

// The preview with the board owner's rights and no more, taken before the
// first file opens; --help, --version and a wrong argument open nothing, and
// are answered as whoever asks.
int preview(std::span<const std::string_view> arguments, PreviewOutput& out) {
  if (const std::optional<ArgumentAnswer> answer = answerArguments(Program::Preview, arguments)) {
    out.output = answer->output;
    out.errors = answer->errors;
    return answer->status;
  }
  if (const std::optional<RunFailure> failure = runStopping([](Stage&) { actAsBoardOwner(); })) {
    out.errors = fatalErrorLine(failure->error, failure->place) + "\n" +
                 failureDetailLine("tierling-preview", failure->error, failure->detail) + "\n";
    return exitStatusOf(failure->error);
  }
  const std::unique_ptr<FileSystem> files = newSystemFileSystem();
  return previewTierling(arguments, *files, out);
}

// True when all of `text` reached `stream`.
bool writeAll(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  holdStandardStreams();
  ignoreClosedPipes();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  PreviewOutput out;
  const int status = preview(arguments, out);
  const bool written = writeAll(stdout, out.output);
  // A reader that went away (tierling-preview | head) needs no message.
  const bool closedPipe = !written && standardOutputWasClosed();
  writeAll(stderr, out.errors);
  if (!written) {
    if (!closedPipe) writeAll(stderr, "tierling-preview: cannot write standard output\n");
    return kExitOutputFailed;
  }
  return status;
}

// tierling-preview: shows what a tierling run in the current directory would
// do to USERS.DAT, and warns of what is most likely a mistake, without
// writing or creating any file. Takes no argument but --help and --version.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/exit_status.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "run/preview.h"

namespace {

// True when all of `text` reached `stream`.
bool writeAll(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tierling;
  holdStandardStreams();
  ignoreClosedPipes();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::unique_ptr<FileSystem> files = newSystemFileSystem();
  PreviewOutput out;
  const int status = previewTierling(arguments, *files, out);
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

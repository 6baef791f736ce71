// tierling-preview: shows what a tierling run in the current directory would
// do to USERS.DAT, without writing or creating any file. Takes no arguments.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/system.h"
#include "run/preview.h"

namespace {

// Exit status when standard output cannot take the preview.
constexpr int kOutputFailedStatus = 1;

bool writeAll(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tierling;
  holdStandardStreams();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::unique_ptr<FileSystem> files = newSystemFileSystem();
  PreviewOutput out;
  const int status = previewTierling(arguments, *files, out);
  writeAll(stderr, out.errors);
  if (!writeAll(stdout, out.output)) {
    writeAll(stderr, "tierling-preview: cannot write standard output\n");
    return kOutputFailedStatus;
  }
  return status;
}

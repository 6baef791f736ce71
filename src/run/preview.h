#ifndef TIERLING_RUN_PREVIEW_H_
#define TIERLING_RUN_PREVIEW_H_

#include <span>
#include <string>
#include <string_view>

namespace tierling {

class FileSystem;

// What tierling-preview writes on standard output and on standard error.
struct PreviewOutput {
  std::string output;
  std::string errors;
};

// tierling-preview: reads TIERLING.CFG and USERS.DAT through a read-only view
// of `files`, as a run reads them, makes the run's check before writing, and
// composes as text of 80 columns (UTF-8) what a run would write into
// USERS.DAT, with a warning for each thing in TIERLING.CFG that is most
// likely a mistake and each thing the check would stop a run at. Nothing is
// created, written or locked. Returns the exit status (base/exit_status.h):
// 0; kExitWarnings with warnings, which go to `out.errors` as well;
// kExitUsage for an argument it does not take; the error's number after a
// fatal error, whose report line and detail line go to `out.errors`. --help
// and --version answer without opening a file.
int previewTierling(std::span<const std::string_view> arguments, FileSystem& files,
                    PreviewOutput& out);

}  // namespace tierling

#endif  // TIERLING_RUN_PREVIEW_H_

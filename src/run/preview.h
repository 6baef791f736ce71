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

// Exit status for arguments given to tierling-preview, which takes none.
inline constexpr int kPreviewUsageStatus = 2;

// tierling-preview: reads TIERLING.CFG and USERS.DAT through a read-only view
// of `files`, as a run reads them, and composes as plain 80-column text what
// a run would write into USERS.DAT. Nothing is created or written. Returns
// the exit status: 0; kPreviewUsageStatus for any argument; the error's
// number after a fatal error, whose report line goes to `out.errors`.
int previewTierling(std::span<const std::string_view> arguments, FileSystem& files,
                    PreviewOutput& out);

}  // namespace tierling

#endif  // TIERLING_RUN_PREVIEW_H_

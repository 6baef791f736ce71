// STUB: to be written.
#include "users/user_file.h"
#include "platform/file_system.h"
#include "run/run_error.h"
namespace tierling {
LoadedUsers loadUsers(const RunSettings&, FileSystem&, Display&) { throw FatalError(RunError::FileNotFound, Operation::OpenExistingBytes); }
void updateUserFile(std::unique_ptr<File>, std::int32_t, UserTable&, const RankTable&, const RunSettings&, Display&) {}
}  // namespace tierling

// STUB: to be written.
#include "config/configuration.h"
#include "run/run_error.h"
namespace tierling {
Configuration readConfiguration(FileSystem&, Display&) { throw FatalError(RunError::FileNotFound, Operation::OpenLines); }
}  // namespace tierling

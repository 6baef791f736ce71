#ifndef TIERLING_PLATFORM_READ_ONLY_FILE_SYSTEM_H_
#define TIERLING_PLATFORM_READ_ONLY_FILE_SYSTEM_H_

#include <memory>

#include "platform/file_system.h"

namespace tierling {

// A file system that cannot change a file: whatever mode is asked for, every
// open is a read-only open of an existing file on `files` (ReadLines stays
// ReadLines, the Own modes become OwnRead, so the run's own files meet the
// same trust checks, and every other mode becomes ExistingBytesReadOnly), so
// nothing is created or emptied, and every writeAt, cutBack and flush of the
// files it hands out throws "Path/File access error" without reaching the
// file, as do rename, remove and flushDirectoryOf. It takes no lock: lock()
// only probes that no other process holds one, as probe(dosPath,
// ExistingBytesReadOnly) does, and probe() is passed on, since it writes
// nothing either, as are facts(), currentDirectory() and hostPath(). `files`
// must outlive it.
std::unique_ptr<FileSystem> newReadOnlyFileSystem(FileSystem& files);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_READ_ONLY_FILE_SYSTEM_H_

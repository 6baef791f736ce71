#ifndef TIERLING_TESTING_STAGE_TEST_H_
#define TIERLING_TESTING_STAGE_TEST_H_

#include <gtest/gtest.h>

#include <memory>

#include "platform/file_system.h"
#include "platform/posix/posix_file_system.h"
#include "testing/fault_syscalls.h"
#include "testing/recording_display.h"
#include "testing/scratch_dir.h"

namespace tierling::testing {

// The base of a stage's tests: a scratch board (the current directory),
// reached through the real file system over syscalls that a test can make
// fail, and a display that writes down what it is shown.
class StageTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  FaultySyscalls syscalls_;
  std::unique_ptr<FileSystem> files_ = newPosixFileSystem(syscalls_);
  RecordingDisplay display_;
};

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_STAGE_TEST_H_

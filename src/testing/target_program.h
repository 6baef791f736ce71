#ifndef TIERLING_TESTING_TARGET_PROGRAM_H_
#define TIERLING_TESTING_TARGET_PROGRAM_H_

#include <string>
#include <vector>

namespace tierling::testing {

// The built programs run on this machine directly, or, built for another
// processor, through the emulator that runs the tests (TIERLING_EMULATOR):
// there is no kernel hook here that would start them by themselves.

// The emulator's command words, none when the built programs run natively.
const std::vector<std::string>& emulatorWords();

// The command that starts the built program at `path`: the emulator's words
// first, when there is one.
std::vector<std::string> targetCommand(const std::string& path);

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_TARGET_PROGRAM_H_

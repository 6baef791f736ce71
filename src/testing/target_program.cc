/*
 * Builds the argument list that starts a built program: its path alone, or the emulator's words
 * and then the path.
 */
#include "testing/target_program.h"

#include <sstream>

namespace tierling::testing {

const std::vector<std::string>& emulatorWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> split;
#ifdef TIERLING_EMULATOR
    std::istringstream text(TIERLING_EMULATOR);
    // Splits at whitespace alone, so quotes do not join words.
    for (std::string word; text >> word;) split.push_back(word);
#endif
    return split;
  }();
  return words;
}

std::vector<std::string> targetCommand(const std::string& path) {
  std::vector<std::string> command = emulatorWords();
  command.push_back(path);
  return command;
}

}  // namespace tierling::testing

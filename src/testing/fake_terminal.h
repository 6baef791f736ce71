#ifndef TIERLING_TESTING_FAKE_TERMINAL_H_
#define TIERLING_TESTING_FAKE_TERMINAL_H_

#include <string>

#include "platform/terminal.h"

namespace tierling::testing {

// Standard output and standard error kept in strings; the console test and
// the key wait are whatever the test says.
class FakeTerminal : public Terminal {
 public:
  explicit FakeTerminal(bool isTerminal = false) : terminal_(isTerminal) {}

  void write(std::string_view bytes) override {
    output.append(bytes);
    ++writes;
  }
  void writeError(std::string_view bytes) override { errors.append(bytes); }
  bool outputIsTerminal() override { return terminal_; }
  bool isConsole() override { return terminal_; }
  void waitForKey() override {
    output += "<key>";
    ++keyWaits;
  }

  std::string output;
  std::string errors;
  int writes = 0;
  int keyWaits = 0;

 private:
  bool terminal_;
};

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_FAKE_TERMINAL_H_

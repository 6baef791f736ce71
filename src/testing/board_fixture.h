#ifndef TIERLING_TESTING_BOARD_FIXTURE_H_
#define TIERLING_TESTING_BOARD_FIXTURE_H_

// The whole kit for checking runs of the built program on a board: the board
// builder, the expected-output model, the tree snapshot and the child
// process, and the check of one run that puts them together.

#include <functional>
#include <string>

#include "testing/board_builder.h"
#include "testing/child_process.h"
#include "testing/expected_board.h"
#include "testing/tree_snapshot.h"

namespace tierling::testing {

// What a run must end with.
struct RunExpectation {
  RunStop stop = RunStop::Finished;
  int exitStatus = 0;
  std::string reportLine{};                     // the report of a failure
  std::function<void(ExpectedTree&)> adjust{};  // changes to expectedTree()'s files, if any
  // After a failure, standard error holds one line, "tierling: " and what the
  // failure is about, its message and reason; `errorLine` is all of it when
  // given ("<board>" stands for the board's directory as the host resolves it).
  std::string errorLine{};
};

// Test failures unless `errors` is what standard error must hold after a run
// that ends as `expected` says: nothing after a normal end, else one line.
void expectErrorLine(const std::string& errors, const BoardFixture& board,
                     const RunExpectation& expected);

// A check of one run of `program` on a board, in two halves so that runs on
// several boards can go at once. The constructor ages the board, reads its
// tree and starts the program; finish() waits for it and checks the exit
// status, the output (none with standard output closed), standard error (see
// expectErrorLine), and every entry of the board's tree against a run of
// `plan` that ends as `expected` says.
class RunCheck {
 public:
  RunCheck(const std::string& program, const BoardFixture& board, BoardPlan plan,
           RunExpectation expected, const BinaryOptions& options = {});
  BinaryRun finish();

 private:
  const BoardFixture& board_;
  const BoardPlan plan_;
  const RunExpectation expected_;
  const bool outputClosed_;
  const TreeSnapshot before_;
  StartedProgram program_;
};

inline BinaryRun checkRun(const std::string& program, const BoardFixture& board,
                          const BoardPlan& plan, const RunExpectation& expected,
                          const BinaryOptions& options = {}) {
  return RunCheck(program, board, plan, expected, options).finish();
}

#ifdef TIERLING_BINARY
// The same with the built tierling.
inline BinaryRun checkBinaryRun(const BoardFixture& board, const BoardPlan& plan,
                                const RunExpectation& expected, const BinaryOptions& options = {}) {
  return checkRun(TIERLING_BINARY, board, plan, expected, options);
}
#endif

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_BOARD_FIXTURE_H_

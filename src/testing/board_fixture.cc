/*
 * Runs a program on a prepared board and compares what it leaves behind with what the plan
 * predicts. The constructor records the tree and starts the program; finish() waits for it, takes
 * a second snapshot and checks status, output, error text and files. The checks here use EXPECT
 * macros, so a mismatch in one does not keep the next from running.
 */
#include "testing/board_fixture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace tierling::testing {

namespace {

TreeSnapshot agedSnapshot(const BoardFixture& board) {
  board.age();
  return snapshotTree(board.root());
}

}  // namespace

void expectErrorLine(const std::string& allErrors, const BoardFixture& board,
                     const RunExpectation& expected) {
  if (expected.stop == RunStop::Finished) {
    EXPECT_EQ(allErrors, "");
    return;
  }
  // A run that stopped once it had begun writing says how it is taken back.
  const std::string takenBack =
      "tierling: this run stopped after it began writing the board's files; tierling --undo, or "
      "the next run, takes back what it wrote\n";
  std::string errors = allErrors;
  // Relies on the order of RunStop's enumerators: those after BeforeWriting stand for runs that
  // had begun to write.
  if (expected.stop > RunStop::BeforeWriting) {
    EXPECT_TRUE(errors.ends_with(takenBack)) << errors;
    // Tested again because EXPECT_TRUE does not return on failure, and the subtraction would wrap
    // round on a shorter text.
    if (errors.ends_with(takenBack)) errors.resize(errors.size() - takenBack.size());
  }
  if (!expected.errorLine.empty()) {
    std::string line = expected.errorLine;
    const std::string root = std::filesystem::canonical(board.root()).string();
    const std::string mark = "<board>";
    // The search resumes behind the inserted root, so a root that itself contains the mark is not
    // expanded again.
    for (std::size_t at = line.find(mark); at != std::string::npos;
         at = line.find(mark, at + root.size())) {
      line.replace(at, mark.size(), root);
    }
    EXPECT_EQ(errors, line + "\n");
    return;
  }
  // The report's message, after what the failure is about.
  const std::string message = expected.reportLine.substr(0, expected.reportLine.find(" in module"));
  EXPECT_TRUE(errors.starts_with("tierling: ") && errors.ends_with("\n") &&
              std::count(errors.begin(), errors.end(), '\n') == 1 &&
              errors.find(": " + message) != std::string::npos)
      << errors;
}

// Members are initialised in the order of their declaration, so before_ is taken before program_
// starts; swapping them would let the run's own writes into the first snapshot. The board is held
// by reference and must outlive this object.
RunCheck::RunCheck(const std::string& program, const BoardFixture& board, BoardPlan plan,
                   RunExpectation expected, const BinaryOptions& options)
    : board_(board),
      plan_(std::move(plan)),
      expected_(std::move(expected)),
      outputClosed_(std::find(options.closedStreams.begin(), options.closedStreams.end(),
                              STDOUT_FILENO) != options.closedStreams.end()),
      before_(agedSnapshot(board)),
      program_(program, board.root(), options) {}

BinaryRun RunCheck::finish() {
  BinaryRun run = program_.finish();
  const TreeSnapshot after = snapshotTree(board_.root());
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitStatus, expected_.exitStatus);
  const bool flagged = anyFlagged(plan_);
  EXPECT_EQ(run.output,
            outputClosed_ ? "" : expectedOutput(expected_.stop, flagged, expected_.reportLine));
  expectErrorLine(run.errors, board_, expected_);
  ExpectedTree tree = expectedTree(before_, board_, plan_, expected_.stop);
  // Applied last, so the caller's changes override the model's prediction.
  if (expected_.adjust) expected_.adjust(tree);
  expectTree(before_, after, tree);
  return run;
}

}  // namespace tierling::testing

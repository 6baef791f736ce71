#include "testing/board_fixture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace tierling::testing {

namespace {

TreeSnapshot agedSnapshot(const BoardFixture& board) {
  board.age();
  return snapshotTree(board.root());
}

}  // namespace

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
  EXPECT_EQ(run.errors, "");
  ExpectedTree tree = expectedTree(before_, board_, plan_, expected_.stop);
  if (expected_.adjust) expected_.adjust(tree);
  expectTree(before_, after, tree);
  return run;
}

}  // namespace tierling::testing

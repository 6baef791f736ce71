/*
 * Checks the layout of the reported place, and which detail a FatalError carries as subjects
 * begin, nest and end.
 */
#include "base/run_error.h"
#include <gtest/gtest.h>
TEST(PlaceTest, FormatsStageAndOperation) {
  EXPECT_EQ(tierling::formatPlace(tierling::Stage::Configuration, tierling::Operation::OpenLines),
            "0002:0101");
}

// A failure without a detail of its own is about the innermost subject alive.
TEST(FailureSubjectTest, NamesWhatTheRunIsWorkingOn) {
  using tierling::FailureDetail;
  using tierling::FailureSubject;
  using tierling::FatalError;
  using tierling::Operation;
  using tierling::RunError;
  // With no subject alive, both texts of the detail stay empty.
  EXPECT_EQ(FatalError(RunError::Overflow, Operation::RoundToInt16).detail(), FailureDetail{});
  {
    const FailureSubject line({"TIERLING.CFG line 4", "40000"});
    EXPECT_EQ(FatalError(RunError::Overflow, Operation::RoundToInt16).detail().about,
              "TIERLING.CFG line 4");
    {
      const FailureSubject inner({"inner", ""});
      EXPECT_EQ(FatalError(RunError::Overflow, Operation::RoundToInt16).detail().about, "inner");
    }
    // A detail passed in wins, even though the subject `line` is still alive.
    const FatalError own(RunError::DiskFull, Operation::WriteBytes, {"a file", "no room"});
    EXPECT_EQ(own.detail().about, "a file");
    // `inner` is gone, so `line` is the innermost again.
    EXPECT_EQ(FatalError(RunError::Overflow, Operation::RoundToInt16).detail().reason, "40000");
  }
  // The last subject's end must leave no pointer to it behind.
  EXPECT_EQ(FailureSubject::current(), nullptr);
}

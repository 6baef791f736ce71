/*
 * Pins the place text formatPlace builds from stage and operation.
 */
#include <gtest/gtest.h>
#include "run/run_error.h"
TEST(PlaceTest, FormatsStageAndOperation) {
  EXPECT_EQ(tierling::formatPlace(tierling::Stage::Configuration, tierling::Operation::OpenLines), "0002:0101");
}

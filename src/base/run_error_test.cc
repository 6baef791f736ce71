#include "base/run_error.h"
#include <gtest/gtest.h>
TEST(PlaceTest, FormatsStageAndOperation) {
  EXPECT_EQ(tierling::formatPlace(tierling::Stage::Configuration, tierling::Operation::OpenLines),
            "0002:0101");
}

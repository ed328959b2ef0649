/*
 * Pins the conversion of times to frame numbers: 1.999 at 25.0 is 49.975, cut to 49, not rounded
 * to 50.
 */
#include "app/core/numeric.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

TEST(TimesToFrames, TruncatesTowardZero) {
  EXPECT_EQ(time_to_frame(1.999, 25.0), 49);
  EXPECT_EQ(time_to_frame(1.0, 29.97), 29);
  EXPECT_EQ(times_to_frames({0.0, 0.01, 0.02}, 25.0), (std::vector<long long>{0, 0, 0}));
}

}  // namespace
}  // namespace kestrun

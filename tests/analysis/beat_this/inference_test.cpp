#include "analysis/beat_this/inference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrun::beat_this {
namespace {

using ::testing::ElementsAre;

TEST(ChunkStarts, CoversTheSongWithOverlappingExcerptsTheLastEndingAtTheEnd) {
  const struct {
    std::int64_t frames;
    std::vector<std::int64_t> starts;
  } cases[] = {
      {0, {}},
      {1, {-6}},
      {1488, {-6}},      // one step: a single excerpt, padded at both ends
      {1489, {-6, -5}},  // the last excerpt is moved back to end at the end
      {1490, {-6, -4}},
      {3000, {-6, 1482, 1506}},
      {24001,
       {-6, 1482, 2970, 4458, 5946, 7434, 8922, 10410, 11898, 13386, 14874, 16362, 17850, 19338, 20826, 22314,
        22507}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::chunk_starts(c.frames, {}), c.starts) << c.frames;
  }
  EXPECT_THAT(detail::chunk_starts(10, {8, 2}), ElementsAre(-2, 2, 4));
}

}  // namespace
}  // namespace kestrun::beat_this

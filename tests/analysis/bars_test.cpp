/*
 * Checks where compute_subdivisions puts points between neighbouring bar starts, and which beats
 * bar_times_from takes as bar starts. The beats are 0.5 s apart, so expected times can be worked
 * out by hand. The expected points leave out the bar starts themselves.
 */
#include "analysis/bars.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kestrun {
namespace {

// A regular grid of beats, one every 0.5 s, and the bars of `per_bar` beats.
struct Grid {
  std::vector<double> beats;
  std::vector<double> bars;
};

Grid grid(int beat_count, int per_bar) {
  Grid g;
  for (int i = 0; i < beat_count; ++i) g.beats.push_back(i * 0.5);
  // `per_bar` must be positive or the loop never ends. Ten beats in threes take beats 0, 3, 6 and
  // 9: bars at 0, 1.5, 3 and 4.5 s.
  for (int i = 0; i < beat_count; i += per_bar) g.bars.push_back(g.beats[i]);
  return g;
}

TEST(ComputeSubdivisions, PointsPerBarForEveryMode) {
  const struct {
    int per_bar;
    const char* mode;
    std::vector<double> expected;
  } cases[] = {
      // 4/4, bars at 0, 2, 4 (10 beats): two bar pairs.
      {4, "quarter", {0.5, 1.0, 1.5, 2.5, 3.0, 3.5}},
      {4, "half", {1.0, 3.0}},
      {4, "triplet", {2.0 / 3, 4.0 / 3, 2 + 2.0 / 3, 2 + 4.0 / 3}},
      {4,
       "sextuplet",
       {1.0 / 3, 2.0 / 3, 1.0, 4.0 / 3, 5.0 / 3, 2 + 1.0 / 3, 2 + 2.0 / 3, 3.0, 2 + 4.0 / 3, 2 + 5.0 / 3}},
      {4, "eighth", {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.25, 2.5, 2.75, 3.0, 3.25, 3.5, 3.75}},
      // 3/4, bars at 0, 1.5, 3, 4.5 (10 beats): three bar pairs.
      {3, "quarter", {0.5, 1.0, 2.0, 2.5, 3.5, 4.0}},
      {3, "half", {0.75, 2.25, 3.75}},
  };
  for (const auto& c : cases) {
    const Grid g = grid(10, c.per_bar);
    const auto points = compute_subdivisions(g.bars, parse_subdivision(c.mode).value(), g.beats);
    // Stops the test on a wrong count, because the loop below indexes both lists with the same i.
    ASSERT_EQ(points.size(), c.expected.size()) << c.mode << " in " << c.per_bar << "/4";
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i], c.expected[i], 1e-12) << c.mode << " point " << i;
    }
    // In 4/4 the last bar starts at 4.0 and has no end, so the beat at 4.5 must not lead to a
    // point.
    for (double p : points) EXPECT_LT(p, g.bars.back());
  }
}

TEST(ComputeSubdivisions, HalfFallsOnTheThirdBeatOfARegular44Bar) {
  const Grid g = grid(5, 4);
  // Bars at 0 and 2 s have their middle at 1.0, exactly the beat at index 2, so no tolerance is
  // needed.
  EXPECT_EQ(compute_subdivisions(g.bars, Subdivision::half, g.beats), std::vector<double>{g.beats[2]});
  // One bar start forms no pair, so there is nothing to divide.
  EXPECT_TRUE(compute_subdivisions({1.0}, Subdivision::eighth, g.beats).empty());
}

TEST(BarTimes, EveryNthBeatForTheBeatsPerBar) {
  const auto beats = test::regular_beats(10, 0.5);
  EXPECT_EQ(bar_times_from(beats, 3), (std::vector<double>{0.0, 1.5, 3.0, 4.5}));
  EXPECT_EQ(bar_times_from(beats, 4), (std::vector<double>{0.0, 2.0, 4.0}));
  EXPECT_EQ(bar_times_from(beats, 7), (std::vector<double>{0.0, 3.5}));
  EXPECT_TRUE(bar_times_from({}, 4).empty());
  // From another beat, and an origin past a bar counts as the same bar start.
  EXPECT_EQ(bar_times_from(beats, 4, 1), (std::vector<double>{0.5, 2.5, 4.5}));
  // 7 mod 4 is 3, so the bars begin at beat index 3 (1.5 s), not at index 7 (3.5 s).
  EXPECT_EQ(bar_times_from(beats, 4, 7), (std::vector<double>{1.5, 3.5}));
}

}  // namespace
}  // namespace kestrun

#include "analysis/beat_grid.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

TEST(TempoBpm, SixtyOverTheMedianInterval) {
  EXPECT_DOUBLE_EQ(tempo_bpm({0.0, 0.5, 1.0, 1.6}), 120.0);
  EXPECT_DOUBLE_EQ(tempo_bpm({0.0, 0.4, 1.0, 1.6, 2.0}), 60.0 / 0.5);  // even count: mean of the middle two
  EXPECT_DOUBLE_EQ(tempo_bpm({1.0}), 120.0);
  EXPECT_DOUBLE_EQ(tempo_bpm({}), 120.0);
}

TEST(FitBeatGrid, FindsTheBestPhaseAndRunsTheGridToTheEnd) {
  const auto shifted = fit_beat_grid({0.52, 1.02, 1.52, 2.02, 2.52}, 3.0);
  ASSERT_TRUE(shifted && shifted->accepted);
  EXPECT_DOUBLE_EQ(shifted->period_s, 0.5);
  EXPECT_DOUBLE_EQ(shifted->phase_s, 0.01875);
  EXPECT_NEAR(shifted->error_s, 0.00125, 1e-12);
  ASSERT_EQ(shifted->grid.size(), 6U);
  EXPECT_DOUBLE_EQ(shifted->grid.back(), 2.51875);
  EXPECT_EQ(grid_log_line(*shifted, 5),
            "Beat grid: 6 equidistant beats @ 500ms (120.0 BPM), phase 19ms, fit 1ms");

  // Beats on the grid: the first and last grid beats fill the ends without detections.
  const auto exact = fit_beat_grid({0.5, 1.0, 1.5, 2.0, 2.5}, 3.0);
  ASSERT_TRUE(exact && exact->accepted);
  EXPECT_DOUBLE_EQ(exact->phase_s, 0.0);
  EXPECT_DOUBLE_EQ(exact->error_s, 0.0);
  EXPECT_EQ(exact->grid, (std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0}));
}

std::vector<double> wobbling_beats(double offset) {
  // Offsets +, +, -, - around a 0.5 s grid keep the median interval at 0.5 and
  // the best median distance at the offset itself.
  const double signs[] = {1, 1, -1, -1};
  std::vector<double> beats;
  for (int j = 0; j < 8; ++j) beats.push_back(1.0 + j * 0.5 + signs[j % 4] * offset);
  return beats;
}

TEST(FitBeatGrid, AcceptsAFitUpTo15PercentOfThePeriod) {
  const auto at_limit = fit_beat_grid(wobbling_beats(0.15 * 0.5), 6.0);
  ASSERT_TRUE(at_limit);
  EXPECT_TRUE(at_limit->accepted);

  const auto beyond = fit_beat_grid(wobbling_beats(0.0752), 6.0);
  ASSERT_TRUE(beyond);
  EXPECT_FALSE(beyond->accepted);
  EXPECT_TRUE(beyond->grid.empty());
  EXPECT_EQ(grid_log_line(*beyond, 8), "Beats too irregular for a grid (fit 75ms > tol) — using 8 detected beats");
}

TEST(FitBeatGrid, NeedsFourBeatsAndAPeriodAbove50Ms) {
  EXPECT_FALSE(fit_beat_grid({0.5, 1.0, 1.5}, 3.0));
  EXPECT_FALSE(fit_beat_grid({0.0, 0.05, 0.1, 0.15, 0.2}, 3.0));
  EXPECT_TRUE(fit_beat_grid({0.0, 0.06, 0.12, 0.18, 0.24}, 3.0));
}

}  // namespace
}  // namespace kestrun

#include "analysis/beat_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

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
  // Offsets +, -, -, +, +, -, -, + around a 0.5 s grid keep the median
  // interval at 0.5, the fitted period at 0.5 (the offsets have no trend) and
  // the best median distance at the offset itself.
  const double signs[] = {1, -1, -1, 1};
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
  EXPECT_EQ(grid_log_line(*beyond, 8),
            "Beats too irregular for a grid (fit 75ms > tol) — using 8 detected beats");
}

// Beats of `period_s` from `first_s` to `end_s`, as a tracker reports them:
// rounded to whole frames of `frame_s`, leaving out the beats numbered in `missed`.
std::vector<double> framed_beats(double first_s, double period_s, double end_s, double frame_s,
                                 std::vector<int> missed = {}) {
  std::vector<double> beats;
  for (int j = 0; first_s + j * period_s < end_s; ++j) {
    if (std::find(missed.begin(), missed.end(), j) != missed.end()) continue;
    beats.push_back(std::round((first_s + j * period_s) / frame_s) * frame_s);
  }
  return beats;
}

TEST(FitBeatGrid, PeriodDoesNotInheritTheFrameStep) {
  // Beats at whole frames of 512 samples at 22050 Hz (23.2 ms) are 20 or 21
  // frames apart at 128 BPM: the median interval (464 ms) is 0.9 % short and a
  // grid at that period would be 0.5 s off after a minute. The grid must stay
  // within half a frame of every true beat.
  constexpr double kFrame = 512.0 / 22050.0;
  struct Case {
    const char* name;
    double bpm;
    double first_s;
    std::vector<int> missed;
  };
  const Case cases[] = {
      {"128 BPM", 128.0, 0.3, {}},
      {"96 BPM", 96.0, 0.05, {}},
      {"128 BPM, a beat missed in the middle", 128.0, 0.3, {64}},
      {"96 BPM, two beats missed", 96.0, 0.05, {20, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double period = 60.0 / c.bpm;
    const auto fit = fit_beat_grid(framed_beats(c.first_s, period, 60.0, kFrame, c.missed), 60.0);
    ASSERT_TRUE(fit && fit->accepted);
    EXPECT_NEAR(fit->period_s, period, 0.0005 * period);
    for (std::size_t i = 0; i < fit->grid.size(); ++i) {
      const double truth = c.first_s + period * std::round((fit->grid[i] - c.first_s) / period);
      EXPECT_NEAR(fit->grid[i], truth, kFrame / 2) << i;
    }
    EXPECT_GT(fit->grid.back(), 60.0 - period);
  }
}

TEST(FitBeatGrid, AnEndingThatSlowsDoesNotTiltTheGrid) {
  // 160 beats at 100 BPM, then 16 that slow down evenly to 66 BPM, at whole
  // frames of 128 samples. A straight line through all of them would lean
  // towards the ending and pull the whole grid off the steady beats.
  constexpr double kFrame = 128.0 / 22050.0;
  std::vector<double> truth;
  double t = 0.2;
  for (int j = 0; j < 176; ++j) {
    truth.push_back(t);
    t += j < 160 ? 0.6 : 0.6 + (60.0 / 66 - 0.6) * (j - 159) / 16.0;
  }
  std::vector<double> detected;
  for (double beat : truth) detected.push_back(std::round(beat / kFrame) * kFrame);
  const auto fit = fit_beat_grid(detected, t);
  ASSERT_TRUE(fit && fit->accepted);
  EXPECT_NEAR(fit->period_s, 0.6, 0.0005 * 0.6);
  // Every steady beat within 10 ms of its grid beat.
  for (std::size_t i = 0; i < 160; ++i) {
    const double grid_beat =
        fit->phase_s + fit->period_s * std::round((truth[i] - fit->phase_s) / fit->period_s);
    EXPECT_NEAR(truth[i], grid_beat, 0.010) << i;
  }
}

// 40 beats at 100 BPM from 0.2 s, then `ending` beats whose intervals grow
// by `change_s` each (slowing down; shrinking for a negative change).
std::vector<double> steady_then(int ending, double change_s) {
  std::vector<double> beats;
  double t = 0.2;
  double interval = 0.6;
  for (int j = 0; j < 40 + ending; ++j) {
    beats.push_back(t);
    if (j >= 39) interval += change_s;
    t += interval;
  }
  return beats;
}

TEST(FitBeatGrid, TheDetectedBeatsTakeOverWhereTheEndingLeavesTheGrid) {
  struct Case {
    const char* name;
    std::vector<double> beats;
    bool leaves;
  };
  std::vector<double> fade_out = steady_then(0, 0.0);
  // A fade-out: five stray detections off the grid, at no steady tempo.
  for (double offset : {0.25, -0.2, 0.22, 0.21, -0.25}) fade_out.push_back(fade_out.back() + 0.6 + offset);
  std::vector<double> missed = steady_then(8, 0.03);
  missed.erase(missed.end() - 5);  // a beat of the slowing ending missed
  const Case cases[] = {
      {"an ending that slows down", steady_then(8, 0.03), true},
      {"an ending that speeds up", steady_then(8, -0.02), true},
      {"a fade-out of stray beats", fade_out, false},
      {"three beats slowing, fewer than a bar", steady_then(3, 0.05), false},
      {"a slowing ending with a missed beat", missed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double end = c.beats.back() + 3.0;
    const auto fit = fit_beat_grid(c.beats, end);
    ASSERT_TRUE(fit && fit->accepted);
    const std::optional<std::size_t> departure = ending_departure(c.beats, fit->phase_s, fit->period_s);
    EXPECT_EQ(departure.has_value(), c.leaves);
    if (!c.leaves) {
      EXPECT_TRUE(fit->ending.empty());
      EXPECT_GT(fit->grid.back(), end - fit->period_s);  // the grid runs to the end
      EXPECT_FALSE(grid_ending_log_line(*fit));
      continue;
    }
    // The steady beats keep the grid, the ending keeps its detected beats,
    // and the grid runs on from half a period after them to the end.
    const std::vector<double> ending(c.beats.begin() + static_cast<std::ptrdiff_t>(*departure),
                                     c.beats.end());
    EXPECT_EQ(fit->ending, ending);
    const auto first = std::find(fit->grid.begin(), fit->grid.end(), ending.front());
    ASSERT_NE(first, fit->grid.end());
    const auto steady = static_cast<std::size_t>(first - fit->grid.begin());
    EXPECT_EQ(std::vector<double>(first, first + static_cast<std::ptrdiff_t>(ending.size())), ending);
    EXPECT_NEAR(fit->grid[steady - 1], c.beats[*departure - 1], 0.15 * fit->period_s);
    // Within half a step of the 80 candidate phases of the true grid.
    for (std::size_t i = 0; i < steady; ++i)
      EXPECT_NEAR(fit->grid[i], 0.2 + 0.6 * static_cast<double>(i), 0.6 / 160);
    const std::size_t resumed = steady + ending.size();
    ASSERT_LT(resumed, fit->grid.size());
    EXPECT_GT(fit->grid[resumed], ending.back() + fit->period_s / 2);
    EXPECT_LE(fit->grid[resumed], ending.back() + 1.5 * fit->period_s);
    EXPECT_GT(fit->grid.back(), end - fit->period_s);
    EXPECT_TRUE(std::is_sorted(fit->grid.begin(), fit->grid.end()));
    EXPECT_TRUE(
        grid_log_line(*fit, c.beats.size())
            .starts_with(fmt::format("Beat grid: {} equidistant beats @", fit->grid.size() - ending.size())));
    EXPECT_EQ(
        grid_ending_log_line(*fit),
        fmt::format("Beat grid set aside from {:.1f}s to {:.1f}s, where the beats leave it — using the {} "
                    "detected beats there",
                    ending.front(), ending.back(), ending.size()));
  }
}

TEST(BeatNumbers, AnIntervalCountsTheBeatsItSpans) {
  EXPECT_EQ(beat_numbers({}, 0.5), std::vector<long long>{});
  EXPECT_EQ(beat_numbers({1.0, 1.5, 2.0}, 0.5), (std::vector<long long>{0, 1, 2}));
  // A missed beat counts as two, an interval up to half a unit short or long
  // as one, and a doubled beat still advances the number.
  EXPECT_EQ(beat_numbers({1.0, 2.0, 2.3, 2.9, 2.91}, 0.5), (std::vector<long long>{0, 2, 3, 4, 5}));
}

TEST(FitBeatGrid, NeedsFourBeatsAndAPeriodAbove50Ms) {
  EXPECT_FALSE(fit_beat_grid({0.5, 1.0, 1.5}, 3.0));
  EXPECT_FALSE(fit_beat_grid({0.0, 0.05, 0.1, 0.15, 0.2}, 3.0));
  EXPECT_TRUE(fit_beat_grid({0.0, 0.06, 0.12, 0.18, 0.24}, 3.0));
}

}  // namespace
}  // namespace kestrun

/*
 * Checks which frames each cut pattern selects from beats, upbeats, bar frames and beat energies.
 * Most tests go through a small helper that turns a pattern name into its enum value and runs the
 * engine, and tables of cases hold the exact frames expected. The random pattern is tested by
 * seeding a second generator with the same text and repeating the draws, so the order and number
 * of draws are as fixed as the cuts. The other patterns must leave the generator untouched.
 */
#include "cuts/cut_patterns.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/choices.h"

namespace kestrun {
namespace {

using Frames = std::vector<long long>;

// The names come from the engine's own table, so a pattern added there is picked up by the tests
// that loop over all of them.
std::vector<std::string> all_pattern_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : CUT_PATTERN_KEYS) keys.emplace_back(entry.key);
  return keys;
}
const std::vector<std::string> kAllPatterns = all_pattern_keys();

CutPattern pattern_named(const std::string& key) { return parse_cut_pattern(key).value(); }

// Frames start, start + step, ... (count of them).
Frames frames_from(long long start, long long step, int count) {
  Frames frames;
  for (int i = 0; i < count; ++i) frames.push_back(start + step * i);
  return frames;
}

// The generator is left unseeded, which suits the expected lists below: of all the patterns only
// random_energy_fast draws from it, as the last test of the file checks.
Frames cut(const Frames& beats, const Frames& upbeats, const std::string& pattern,
           const std::vector<double>& energy = {}, const Frames& bars = {}) {
  JobRandom rng;
  return apply_cut_pattern(beats, upbeats, pattern_named(pattern), energy, bars, rng);
}

TEST(CutPatterns, NoBeatFramesGiveNoCutsWhateverThePattern) {
  for (const auto& pattern : kAllPatterns) {
    // Upbeats, energies and bars are given on purpose: not even every_bar, which otherwise returns
    // the bars as they are, may cut without beats.
    EXPECT_TRUE(cut({}, {5, 15}, pattern, {0.9, 0.9}, {0, 40}).empty()) << pattern;
  }
}

TEST(CutPatterns, EveryUserPatternIsKnownToTheEngine) {
  // Each pattern the window offers gives something else than every beat on
  // an input where they differ.
  const Frames beats = frames_from(0, 10, 8);
  const Frames upbeats = frames_from(5, 10, 8);
  const Frames bars = {0, 40};
  for (const auto& choice : CUT_PATTERNS) {
    if (choice.key == "every_beat") continue;
    // The energy has to be low. At 0.9 both bars would count as loud, energy_map would add all
    // their inner beats, and its result would equal the beats.
    EXPECT_NE(cut(beats, upbeats, std::string(choice.key), std::vector<double>(8, 0.1), bars), beats)
        << choice.key;
  }
}

struct PatternCase {
  std::string name;
  Frames beats;
  Frames upbeats;
  std::string pattern;
  Frames bars;
  Frames expected;
};

class FixedPatterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FixedPatterns, GiveTheExpectedCuts) {
  const auto& c = GetParam();
  // The energy list is empty here, so the cases of this suite cover patterns that do not depend on
  // it. energy_map has its own suite below.
  EXPECT_EQ(cut(c.beats, c.upbeats, c.pattern, {}, c.bars), c.expected);
}

// Beats with a repeated frame (two beats inside one frame) and upbeats between.
const Frames kBeats = {0, 10, 20, 20, 30, 40, 50, 60};
// The last upbeat lies after the last beat at 60, and beat_upbeat still includes it. That pattern
// merges the repeated beat at 20 into one cut, while every_beat keeps both.
const Frames kUpbeats = {5, 15, 25, 35, 45, 55, 65};
const Frames kFive = {0, 10, 20, 30, 40};
// Each upbeat follows its beat by five frames, so the one at 45 lies beyond the last beat.
// slow_to_fast ends on it, while fast_to_slow ends on the beat at 40.
const Frames kFiveUp = {5, 15, 25, 35, 45};

// Positions count repeated beats too: half_time takes positions 0, 2, 4 and 6 of kBeats, which are
// frames 0, 20, 30 and 50, and wedding takes 0 and 4, frames 0 and 30. With twelve beats, buildup
// takes position 0 from the first quarter and, from positions 3 to 5, only the even 4, frame 40.
// Counting from the start of the quarter would give 30 and 50 instead. The second half then cuts
// on every beat, and upbeats join in the last quarter.
INSTANTIATE_TEST_SUITE_P(
    CutPatterns, FixedPatterns,
    ::testing::Values(
        PatternCase{"every_beat_keeps_order_and_repeats", kBeats, kUpbeats, "every_beat", {0, 40}, kBeats},
        PatternCase{"beat_upbeat_is_the_sorted_union",
                    kBeats,
                    kUpbeats,
                    "beat_upbeat",
                    {0, 40},
                    {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65}},
        PatternCase{"half_time_takes_even_positions", kBeats, kUpbeats, "half_time", {}, {0, 20, 30, 50}},
        PatternCase{"half_time_keeps_repeats", {0, 0, 0, 10}, {}, "half_time", {}, {0, 0}},
        PatternCase{"wedding_takes_every_fourth", kBeats, kUpbeats, "wedding", {}, {0, 30}},
        PatternCase{"every_bar_gives_the_bars", kBeats, kUpbeats, "every_bar", {0, 40, 40}, {0, 40, 40}},
        PatternCase{"every_bar_without_bars", kBeats, kUpbeats, "every_bar", {}, {}},
        PatternCase{"quarter_upbeats_make_beat_upbeat_every_beat",
                    {0, 10, 20, 30, 40, 50, 60, 70},
                    {10, 20, 30, 50, 60, 70},
                    "beat_upbeat",
                    {0, 40},
                    {0, 10, 20, 30, 40, 50, 60, 70}},
        PatternCase{"five_beats_slow_to_fast", kFive, kFiveUp, "slow_to_fast", {}, {0, 25, 30, 35, 40, 45}},
        PatternCase{"five_beats_fast_to_slow", kFive, kFiveUp, "fast_to_slow", {}, {0, 5, 10, 15, 20, 40}},
        PatternCase{"six_beats_fast_to_slow_skips_the_middle_beat",
                    frames_from(0, 10, 6),
                    {},
                    "fast_to_slow",
                    {},
                    {0, 10, 20, 30, 50}},
        PatternCase{"eight_beats_buildup",
                    frames_from(0, 10, 8),
                    frames_from(5, 10, 8),
                    "buildup",
                    {},
                    {0, 20, 40, 50, 60, 65, 70, 75}},
        // Twelve beats: quarters of three, so position and offset in the
        // quarter differ in parity for the second quarter.
        PatternCase{"twelve_beats_buildup_tests_the_position_not_the_offset",
                    frames_from(0, 10, 12),
                    {},
                    "buildup",
                    {},
                    {0, 40, 60, 70, 80, 90, 100, 110}},
        PatternCase{"one_beat_half_time", {100}, {50, 100, 150}, "half_time", {}, {100}},
        PatternCase{"one_beat_wedding", {100}, {50, 100, 150}, "wedding", {}, {100}},
        PatternCase{"one_beat_fast_to_slow", {100}, {50, 100, 150}, "fast_to_slow", {}, {50, 100}},
        PatternCase{"one_beat_slow_to_fast", {100}, {50, 100, 150}, "slow_to_fast", {}, {150}},
        PatternCase{"one_beat_slow_to_fast_without_later_upbeats", {100}, {50}, "slow_to_fast", {}, {}},
        PatternCase{"one_beat_buildup", {100}, {50, 100, 150}, "buildup", {}, {100, 150}}),
    [](const auto& info) { return info.param.name; });

struct EnergyMapCase {
  std::string name;
  Frames beats;
  std::vector<double> energy;
  Frames bars;
  Frames expected;
};

class EnergyMap : public ::testing::TestWithParam<EnergyMapCase> {};

TEST_P(EnergyMap, FollowsTheBarEnergy) {
  const auto& c = GetParam();
  // The upbeats are there to be ignored: they all end in 5, and no expected list holds such a
  // frame.
  EXPECT_EQ(cut(c.beats, frames_from(5, 10, 40), "energy_map", c.energy, c.bars), c.expected);
}

// Four beats per bar, ten frames apart, every beat of a bar at the bar's energy.
std::vector<double> energy_per_beat(const std::vector<double>& bar_energies) {
  std::vector<double> energy;
  for (double e : bar_energies) energy.insert(energy.end(), 4, e);
  return energy;
}

INSTANTIATE_TEST_SUITE_P(
    CutPatterns, EnergyMap,
    ::testing::Values(
        // Bar 0 with its inner beats, bar 3 (quiet: gap 3), bar 5 (gap 2), bar 6 (gap 1).
        EnergyMapCase{"seven_bars",
                      frames_from(0, 10, 28),
                      energy_per_beat({0.9, 0.2, 0.2, 0.2, 0.5, 0.5, 0.7}),
                      frames_from(0, 40, 7),
                      {0, 10, 20, 30, 120, 200, 240}},
        // Beats without an energy value count as missing; bars without any
        // value count 0.5. The last bar is a cut even when the walk skips it.
        EnergyMapCase{"short_energy_list",
                      frames_from(0, 10, 16),
                      {0.9, 0.9, 0.9, 0.9},
                      frames_from(0, 40, 4),
                      {0, 10, 20, 30, 80, 120}},
        // The bar at 80 is listed twice, so the first of them holds no beat and
        // counts 0.5: chosen two bars after bar 0, it pushes the next choice to 120.
        EnergyMapCase{"bar_without_beats_counts_half",
                      frames_from(0, 10, 20),
                      energy_per_beat({0.9, 0.5, 0.5, 0.5, 0.2}),
                      {0, 40, 80, 80, 120, 160},
                      {0, 10, 20, 30, 80, 120, 160}},
        // Inner beats follow the mean of the bar, not its loudest beat.
        EnergyMapCase{"bar_energy_is_the_mean_of_its_beats",
                      frames_from(0, 10, 8),
                      {1.0, 1.0, 0.5, 0.5, 1.0, 0.75, 0.75, 0.75},
                      {0, 40},
                      {0, 40, 50, 60, 70}},
        EnergyMapCase{
            "single_bar_gives_the_bars", frames_from(0, 10, 8), std::vector<double>(8, 0.9), {0}, {0}},
        EnergyMapCase{
            "no_energy_gives_the_bars_unchanged", frames_from(0, 10, 8), {}, {0, 40, 40}, {0, 40, 40}}),
    [](const auto& info) { return info.param.name; });

// Draws `count` uniform reals from a generator seeded like `rng`.
JobRandom advanced(const std::string& seed_text, int count) {
  JobRandom rng;
  rng.seed_from_text(seed_text);
  for (int i = 0; i < count; ++i) rng.uniform();
  return rng;
}

TEST(RandomEnergyFast, DrawsOneRealPerBeatAndPerUpbeatWhateverTheOutcome) {
  struct Case {
    int beats;
    int upbeats;
  };
  for (const Case c : {Case{10, 6}, Case{1, 0}, Case{3, 5}, Case{40, 0}}) {
    JobRandom rng;
    rng.seed_from_text("draw-count");
    apply_cut_pattern(frames_from(0, 12, c.beats), frames_from(6, 12, c.upbeats),
                      CutPattern::random_energy_fast, {}, {}, rng);
    // The next raw number shows where a generator stands, so comparing it reveals a draw too many
    // or too few without looking at the cuts. The draw is made even for the first and last beat,
    // whose result is fixed.
    JobRandom expected = advanced("draw-count", c.beats + c.upbeats);
    EXPECT_EQ(rng.next_u32(), expected.next_u32()) << c.beats << " beats, " << c.upbeats << " upbeats";
  }
}

TEST(RandomEnergyFast, BeatsCutBelowPointEightThenUpbeatsBelowHalf) {
  const Frames beats = frames_from(0, 12, 30);
  const Frames upbeats = frames_from(6, 12, 30);
  JobRandom rng;
  rng.seed_from_text("thresholds");
  const Frames cuts = apply_cut_pattern(beats, upbeats, CutPattern::random_energy_fast, {}, {}, rng);

  JobRandom replay;
  replay.seed_from_text("thresholds");
  Frames expected;
  for (long long f : beats) {
    // The draw must stay on the left of the `||`. With the edge tests first, the first and last
    // beat would use no number and every later draw would shift.
    if (replay.uniform() < 0.8 || f == beats.front() || f == beats.back()) expected.push_back(f);
  }
  // The upbeats take their numbers after all the beats, not in the order of time. No duplicates
  // need removing, because the upbeats lie six frames away from the beats.
  for (long long f : upbeats) {
    if (replay.uniform() < 0.5) expected.push_back(f);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(cuts, expected);
}

TEST(RandomEnergyFast, FirstAndLastBeatAlwaysCutAndResultIsAscendingDistinct) {
  // Frame 10 occurs twice among the beats and once among the upbeats, so up to three hits on it
  // must become one cut.
  const Frames beats = {0, 10, 10, 20, 30};
  const Frames upbeats = {5, 10, 15, 25, 35};
  for (int seed = 0; seed < 50; ++seed) {
    JobRandom rng;
    rng.seed_from_text("edges-" + std::to_string(seed));
    const Frames cuts = apply_cut_pattern(beats, upbeats, CutPattern::random_energy_fast, {}, {}, rng);
    ASSERT_FALSE(cuts.empty());
    EXPECT_EQ(cuts.front(), 0);
    // The last beat is searched for because the upbeat at 35 may follow it as the last cut.
    EXPECT_NE(std::find(cuts.begin(), cuts.end(), 30), cuts.end());
    // With greater_equal the search finds a pair that is equal or descending, so one check covers
    // both repeats and wrong order.
    EXPECT_TRUE(std::adjacent_find(cuts.begin(), cuts.end(), std::greater_equal<>()) == cuts.end())
        << "not strictly ascending for seed " << seed;
  }
}

// The refinement goes on with the generator that the choice has used, so a stray draw in a fixed
// pattern would change its results for the same seed.
TEST(CutPatterns, OnlyRandomEnergyFastDrawsFromTheGenerator) {
  const Frames beats = frames_from(0, 10, 16);
  for (const auto& pattern : kAllPatterns) {
    if (pattern == "random_energy_fast") continue;
    JobRandom rng;
    rng.seed_from_text("untouched");
    apply_cut_pattern(beats, frames_from(5, 10, 16), pattern_named(pattern), std::vector<double>(16, 0.9),
                      frames_from(0, 40, 4), rng);
    JobRandom fresh = advanced("untouched", 0);
    EXPECT_EQ(rng.next_u32(), fresh.next_u32()) << pattern;
  }
}

}  // namespace
}  // namespace kestrun

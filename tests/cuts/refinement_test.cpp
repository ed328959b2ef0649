/*
 * Checks the steps that turn raw pattern cuts into the final ones: scaling by sensitivity,
 * humanizing, adjusting to drops, build-ups and voice, and extending the timeline for extra clips.
 * Each step is first tested alone on small hand-made grids at 25 fps, then the last tests run the
 * chain on one shared generator. Since every random step draws from that generator, the number of
 * draws is checked as strictly as the cuts: one draw more or less in an early step changes all
 * later ones. Tests therefore compare generator states or replay the draws from the same seed.
 */
#include "cuts/refinement.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kestrun {
namespace {

using Frames = std::vector<long long>;

using test::LogLines;
using test::seeded;

// A generator seeded with `seed` after `uniform_draws` uniform reals.
JobRandom advanced(std::uint64_t seed, int uniform_draws) {
  JobRandom rng = seeded(seed);
  // The results are dropped; only the advance of the generator counts. An expected draw count in a
  // test is a count of these uniform reals.
  for (int i = 0; i < uniform_draws; ++i) rng.uniform();
  return rng;
}

// Takes copies, so comparing does not advance the generators of the caller. Two values in a row
// are compared, which makes a chance match of different states very unlikely.
bool same_state(JobRandom a, JobRandom b) {
  return a.next_u32() == b.next_u32() && a.next_u32() == b.next_u32();
}

// The result is an index, not a value, so repeated entries matter: 30 is equally far from 20 and
// 40 and yields 1, the first of the two 20s. Values beyond either end give the first or the last
// index.
TEST(NearestIndex, TakesTheNearestAndTheEarliestOnATie) {
  const Frames frames = {10, 20, 20, 40};
  EXPECT_EQ(detail::nearest_index(frames, 5), 0U);
  EXPECT_EQ(detail::nearest_index(frames, 15), 0U);  // tie between 10 and 20
  EXPECT_EQ(detail::nearest_index(frames, 16), 1U);  // the first of the repeated 20
  EXPECT_EQ(detail::nearest_index(frames, 30), 1U);  // tie between 20 and 40
  EXPECT_EQ(detail::nearest_index(frames, 99), 3U);
  const std::vector<double> times = {0.5, 1.0, 1.5};
  EXPECT_EQ(detail::nearest_index(times, 0.75), 0U);
  EXPECT_EQ(detail::nearest_index(times, 1.3), 2U);
}

struct ScalingCase {
  std::string name;
  double sensitivity;
  Frames cuts;
  Frames expected;
};

class SensitivityScaling : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(SensitivityScaling, KeepsOrInsertsCuts) {
  EXPECT_EQ(scale_by_sensitivity(GetParam().cuts, GetParam().sensitivity), GetParam().expected);
}

// Below 0.5 cuts are thinned by a fixed step from the first one, so a last cut off the step is
// lost: with step 4, index 5 (frame 50) goes. Above 0.5 each gap is split evenly and positions are
// truncated: 12.5 gives 12, and between 0 and 2 the points 0.5, 1.0 and 1.5 give 0, 1 and 1.
// Repeats are left in here; a list with fewer than two cuts has no gap to split.
INSTANTIATE_TEST_SUITE_P(
    Refinement, SensitivityScaling,
    ::testing::Values(ScalingCase{"HalfChangesNothing", 0.5, {0, 10, 20, 30, 40}, {0, 10, 20, 30, 40}},
                      ScalingCase{"ZeroKeepsEveryFourth", 0.0, {0, 10, 20, 30, 40}, {0, 40}},
                      ScalingCase{"ZeroDropsALastCutOffTheStep", 0.0, {0, 10, 20, 30, 40, 50}, {0, 40}},
                      ScalingCase{"QuarterKeepsEverySecond", 0.25, {0, 10, 20, 30, 40}, {0, 20, 40}},
                      ScalingCase{"LowSensitivityKeepsASingleCut", 0.0, {7}, {7}},
                      ScalingCase{"PointSixInsertsNothing", 0.6, {0, 10, 20}, {0, 10, 20}},
                      ScalingCase{"ThreeQuartersInsertsOne", 0.75, {0, 10, 15}, {0, 5, 10, 12, 15}},
                      ScalingCase{"PointNineInsertsTwo", 0.9, {0, 9}, {0, 3, 6, 9}},
                      ScalingCase{"OneInsertsThree", 1.0, {0, 8}, {0, 2, 4, 6, 8}},
                      ScalingCase{"CloseCutsRepeatFrames", 1.0, {0, 2}, {0, 0, 1, 1, 2}},
                      ScalingCase{"HighSensitivityKeepsASingleCut", 1.0, {7}, {7}},
                      ScalingCase{"NoCuts", 1.0, {}, {}}),
    [](const auto& info) { return info.param.name; });

// The four factors agree with 4 to the power of 2s - 1: 0.0 gives 0.25, 0.5 gives 1, 0.6 gives
// 1.32 and 1.0 gives 4.
TEST(SensitivitySummary, ShowsTheFactorAndTheSlowMode) {
  EXPECT_EQ(cut_summary_line(5, 0.5, 12, false),
            "Cut frames: 5 (sens 0.50 ×1.00), Markers: 12, slow_mode=False");
  EXPECT_EQ(cut_summary_line(2, 0.0, 0, true), "Cut frames: 2 (sens 0.00 ×0.25), Markers: 0, slow_mode=True");
  EXPECT_EQ(cut_summary_line(9, 1.0, 3, false),
            "Cut frames: 9 (sens 1.00 ×4.00), Markers: 3, slow_mode=False");
  EXPECT_EQ(cut_summary_line(9, 0.6, 3, false),
            "Cut frames: 9 (sens 0.60 ×1.32), Markers: 3, slow_mode=False");

  // Goes through the whole key table, so a pattern that wrongly counts as slow fails the test just
  // like a missing one.
  std::set<CutPattern> slow;
  for (const auto& entry : CUT_PATTERN_KEYS) {
    if (is_slow_pattern(entry.value)) slow.insert(entry.value);
  }
  EXPECT_EQ(slow, (std::set<CutPattern>{CutPattern::wedding, CutPattern::every_bar, CutPattern::half_time,
                                        CutPattern::slow_to_fast}));
}

// A bar every 100 frames, beats every 25, subdivision points halfway between
// beats, at 25 fps; energy per beat as given.
struct Grid {
  // The default of 17 beats spans frames 0 to 400 and ends on a bar, giving bars at 0, 100, 200,
  // 300 and 400. With one beat there are no subdivision points at all.
  explicit Grid(double energy_per_beat, int beats = 17) {
    for (int i = 0; i < beats; ++i) {
      beat_frames.push_back(25LL * i);
      beat_times.push_back(i * 1.0);
      if (i % 4 == 0) bar_frames.push_back(25LL * i);
      // No point follows the last beat, as there is no next beat to lie halfway to. At 25 fps the
      // point at 0.5 s is 12.5 frames and counts as frame 12.
      if (i + 1 < beats) subdivision_times.push_back(i + 0.5);
    }
    energy.assign(beat_frames.size(), energy_per_beat);
  }
  SongFacts facts() const {
    return {.timeline_fps = 25.0,
            .analysed_duration_s = 20.0,
            .beat_times = beat_times,
            .beat_frames = beat_frames,
            .bar_frames = bar_frames,
            .subdivision_times = subdivision_times,
            .energy = energy,
            .vocal = vocal};
  }
  Frames beat_frames, bar_frames;
  std::vector<double> beat_times, subdivision_times, energy, vocal;
};

// Two cuts have no inner cut to skip. The early return must come before the first draw, or later
// steps would see a shifted generator.
TEST(Humanize, FewerThanThreeCutsPassWithoutDrawsOrLine) {
  const Grid grid(0.5);
  JobRandom rng = seeded(1);
  LogLines log;
  EXPECT_EQ(humanize_cuts({0, 100}, grid.facts(), {}, rng, log.sink()), (Frames{0, 100}));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(same_state(rng, seeded(1)));
}

TEST(Humanize, OnlyInnerCutsAreSkippedAndOnlyTheMiddleOfThree) {
  // No pool frames between the cuts: only skips can change them.
  const Grid grid(0.5, 1);
  int middle_skipped = 0;
  for (std::uint64_t seed = 0; seed < 60; ++seed) {
    JobRandom rng = seeded(seed);
    const Frames result = humanize_cuts({0, 50, 100}, grid.facts(), {}, rng, {});
    // The first and the last cut must survive every seed, so only these two results are possible.
    ASSERT_TRUE(result == (Frames{0, 50, 100}) || result == (Frames{0, 100})) << seed;
    middle_skipped += result.size() == 2 ? 1 : 0;
  }
  // Chance 0.18 per run.
  EXPECT_GT(middle_skipped, 0);
  EXPECT_LT(middle_skipped, 60);
}

// Intensity 0 brings every chance down to nothing but must not save the draws, so that turning the
// intensity does not shift the random numbers of later steps.
TEST(Humanize, AtIntensityZeroKeepsTheDistinctCutsButStillDraws) {
  const Grid grid(0.9);
  const Frames cuts = {0, 50, 50, 100, 200};
  JobRandom rng = seeded(3);
  LogLines log;
  EXPECT_EQ(humanize_cuts(cuts, grid.facts(), {.intensity = 0.0}, rng, log.sink()),
            (Frames{0, 50, 100, 200}));
  // Dropping the repeated 50 is not a skip: five cuts go in and four come out with "-0 skips".
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"Humanize (×0.00): bar=0 beat=0 sub=0 ornaments, -0 skips → 4 cuts"});
  // Two draws per listed cut: the skip draw and the ornament draw.
  EXPECT_TRUE(same_state(rng, advanced(3, 10)));
}

struct PoolCase {
  std::string name;
  double energy;
  bool slow_mode;
  bool with_subdivisions;
  // Names the pool chosen by energy, which is not always where the frames come from: a loud spot
  // without subdivisions takes beats but still counts as "sub".
  std::string counter;  // the one counter that may grow
  Frames pool_sample;   // frames the ornaments must come from (strictly inside)
};

class HumanizePools : public ::testing::TestWithParam<PoolCase> {};

// Cuts on every bar start; ornaments can come only from the pool that the
// local energy (or the slow mode) chooses.
TEST_P(HumanizePools, TakeOrnamentsFromThePoolOfTheLocalEnergy) {
  const auto& c = GetParam();
  Grid grid(c.energy);
  if (!c.with_subdivisions) grid.subdivision_times.clear();
  // The bars of the grid all fall on cuts, and an ornament must lie strictly between two cuts.
  // Without 60 and 160 the bar pool would have nothing to offer.
  grid.bar_frames = {0, 60, 100, 160, 200, 300, 400};  // 60 and 160 are no cuts
  const Frames cuts = {0, 100, 200, 300, 400};
  int ornaments = 0;
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    JobRandom rng = seeded(seed);
    LogLines log;
    const Frames result = humanize_cuts(cuts, grid.facts(), {1.0, c.slow_mode}, rng, log.sink());
    for (long long f : result) {
      // Skips only remove frames, so whatever is not an original cut must be an ornament.
      if (std::find(cuts.begin(), cuts.end(), f) != cuts.end()) continue;
      ++ornaments;
      EXPECT_TRUE(std::find(c.pool_sample.begin(), c.pool_sample.end(), f) != c.pool_sample.end())
          << c.name << " seed " << seed << " frame " << f;
    }
    ASSERT_EQ(log.lines.size(), 1U);
    for (const char* counter : {"bar", "beat", "sub"}) {
      if (counter == c.counter) continue;
      // The trailing space makes sure the whole number is 0.
      EXPECT_NE(log.lines[0].find(std::string(counter) + "=0 "), std::string::npos) << log.lines[0];
    }
  }
  // Without a minimum the test would also pass if no ornament were ever placed, since the checks
  // in the loop would not run.
  EXPECT_GT(ornaments, 5) << c.name;
}

// The beat list leaves out multiples of 100, because those are the cuts. The subdivision list
// holds truncated half beats, such as 37 for 37.5. The last case has the energy of a loud spot, so
// only slow mode can explain the bars.
INSTANTIATE_TEST_SUITE_P(
    Refinement, HumanizePools,
    ::testing::Values(PoolCase{"QuietTakesBars", 0.2, false, true, "bar", {60, 160}},
                      PoolCase{"MiddleTakesBeats",
                               0.5,
                               false,
                               true,
                               "beat",
                               {25, 50, 75, 125, 150, 175, 225, 250, 275, 325, 350, 375}},
                      PoolCase{"LoudTakesSubdivisions",
                               0.9,
                               false,
                               true,
                               "sub",
                               {12, 37, 62, 87, 112, 137, 162, 187, 212, 237, 262, 287, 312, 337, 362, 387}},
                      PoolCase{"LoudWithoutSubdivisionsTakesBeats",
                               0.9,
                               false,
                               false,
                               "sub",
                               {25, 50, 75, 125, 150, 175, 225, 250, 275, 325, 350, 375}},
                      PoolCase{"SlowModeTakesBarsWhateverTheEnergy", 0.9, true, true, "bar", {60, 160}}),
    [](const auto& info) { return info.param.name; });

TEST(Humanize, TheLastCutReachesUpTo998FramesFurther) {
  Grid grid(0.2, 1);  // quiet: bar pool
  // 20 + 998 = 1018 is the last frame within reach of the last cut and 1019 the first outside.
  // Both lie far beyond the other gaps, so only the last cut can bring one in.
  grid.bar_frames = {1018, 1019};
  bool reached = false;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    JobRandom rng = seeded(seed);
    const Frames result = humanize_cuts({0, 10, 20}, grid.facts(), {}, rng, {});
    EXPECT_EQ(std::count(result.begin(), result.end(), 1019), 0) << seed;
    // One hit in forty seeds is enough, as the ornament is left to chance; the frame outside must
    // be absent from every run.
    reached = reached || std::count(result.begin(), result.end(), 1018) == 1;
  }
  EXPECT_TRUE(reached);
}

// Song facts for the flow step at 25 fps, owning what they view.
struct Flow {
  SongFacts facts() const {
    return {.timeline_fps = 25.0,
            .analysed_duration_s = 60.0,
            .beat_times = beat_times,
            .beat_frames = beat_frames,
            .vocal = vocal,
            .buildups = buildups,
            .drops = drops};
  }
  std::vector<double> beat_times;
  Frames beat_frames;
  std::vector<double> vocal;
  std::vector<std::pair<double, double>> buildups;
  std::vector<double> drops;
};

// A burst is five frames, 0.1 s apart, starting 0.5 s before the drop. For the drop at 10.0 s they
// are 237, 240, 242, 245 and 247, from 9.5 to 9.9 s.
TEST(FlowAdjustments, DropBurstsFillTheHalfSecondBeforeTheDrop) {
  struct Case {
    std::vector<double> drops;
    Frames cuts;
    Frames expected;
    int bursts;
  };
  const std::vector<Case> cases = {
      // -0.2 .. 0.2 s: frames -5, -2, 0, 2, 5; only those above 0 are added.
      {{0.3}, {0, 100}, {0, 2, 5, 100}, 2},
      // The drop frame itself (250) is not added; an existing cut is not counted.
      {{10.0}, {0, 240}, {0, 237, 240, 242, 245, 247}, 4},
      {{10.0, 5.0}, {}, {112, 114, 117, 120, 122, 237, 240, 242, 245, 247}, 10},
  };
  for (const auto& c : cases) {
    Flow flow;
    flow.drops = c.drops;
    JobRandom rng = seeded(1);
    LogLines log;
    EXPECT_EQ(adjust_cuts_to_flow(c.cuts, flow.facts(), rng, log.sink()), c.expected);
    EXPECT_EQ(log.lines, std::vector<std::string>{fmt::format(
                             "Flow: +{} drop bursts, +0 build-up cuts, -0 vocal-respect → {} cuts", c.bursts,
                             c.expected.size())});
    EXPECT_TRUE(same_state(rng, seeded(1)));  // bursts draw nothing
  }
}

// The chance grows in a straight line over the build-up: the beat at 11 s is a quarter of the way
// in, so 0.8 * 0.25 = 0.2. The beat on the end at 14 s still belongs to it and gets the full 0.8.
TEST(FlowAdjustments, BuildUpChancesRiseFromZeroToPointEight) {
  // Beats at 10, 11, 12, 13 and 14 s inside a build-up from 10 to 14 s.
  Flow flow;
  for (int s = 10; s <= 14; ++s) {
    flow.beat_times.push_back(s);
    flow.beat_frames.push_back(25LL * s);
  }
  flow.buildups = {{10.0, 14.0}};
  const std::vector<double> chances = {0.0, 0.2, 0.4, 0.6, 0.8};
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    JobRandom mirror = seeded(seed);
    Frames expected = {0};
    for (std::size_t i = 0; i < chances.size(); ++i) {
      // Draws even where the chance is 0, because the step does too. Leaving out the draw for the
      // first beat would shift the four that follow.
      if (mirror.uniform() < chances[i]) expected.push_back(flow.beat_frames[i]);
    }
    JobRandom rng = seeded(seed);
    EXPECT_EQ(adjust_cuts_to_flow({0}, flow.facts(), rng, {}), expected) << seed;
  }
}

TEST(FlowAdjustments, BuildUpDrawsForEveryCandidateAndSkipsEmptyRanges) {
  Flow flow;
  // Frame 250 is 10.0 s, just before a build-up that starts at 10.01 s but
  // inside its truncated first frame: a candidate that is never taken.
  flow.beat_times = {10.0, 11.0};
  flow.beat_frames = {250, 275};
  // The start of 10.01 s is 250.25 frames and truncates to 250, which lets the beat at 10.0 s in.
  // The first range has no length to divide by and the second ends before it starts, so both must
  // be passed over.
  flow.buildups = {{10.01, 10.01}, {10.01, 9.0}, {10.01, 11.0}};
  JobRandom rng = seeded(5);
  LogLines log;
  const Frames result = adjust_cuts_to_flow({275}, flow.facts(), rng, log.sink());
  EXPECT_EQ(result, (Frames{275}));
  // One draw for frame 250; the cut 275 and the empty ranges draw nothing.
  EXPECT_TRUE(same_state(rng, advanced(5, 1)));
}

// A cut takes the voice level of its nearest beat and is removed with chance 0.3 if that level is
// above 0.75. Frame 0 sits exactly on 0.75 and is kept without a draw.
TEST(FlowAdjustments, VocalRespectDrawsOnlyAboveThreeQuarters) {
  Flow flow;
  flow.beat_times = {0.0, 1.0, 2.0, 3.0};
  flow.beat_frames = {0, 25, 50, 75};
  flow.vocal = {0.75, 0.9, 0.2, 0.76};
  // 12 lies at 0.48 s, nearest to the beat at 0 s; 63 at 2.52 s, nearest to 3 s.
  const Frames cuts = {0, 12, 25, 50, 63, 75};
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    JobRandom mirror = seeded(seed);
    // Replays the step in cut order. Only 25, 63 and 75 draw, so three draws in all; 50 is near a
    // level of 0.2 and stays for certain.
    Frames expected = {0, 12};
    if (mirror.uniform() >= 0.3) expected.push_back(25);
    expected.push_back(50);
    if (mirror.uniform() >= 0.3) expected.push_back(63);
    if (mirror.uniform() >= 0.3) expected.push_back(75);
    JobRandom rng = seeded(seed);
    LogLines log;
    EXPECT_EQ(adjust_cuts_to_flow(cuts, flow.facts(), rng, log.sink()), expected) << seed;
    // Catches a draw spent on a cut that is kept anyway, which the list of cuts alone might not
    // reveal.
    EXPECT_TRUE(same_state(rng, mirror));
    EXPECT_NE(log.lines[0].find(fmt::format("-{} vocal-respect", cuts.size() - expected.size())),
              std::string::npos);
  }
}

// Any one of the three reasons is enough, and slow mode overrules them. The voice has to rise
// above 0.7 somewhere; 0.7 itself does not count.
TEST(FlowAdjustments, RunOnlyOutsideSlowModeWithADropABuildUpOrAVoice) {
  Flow flow;
  flow.vocal = {0.2, 0.7};
  EXPECT_FALSE(flow_adjustments_apply(flow.facts(), false));
  flow.vocal = {0.2, 0.71};
  EXPECT_TRUE(flow_adjustments_apply(flow.facts(), false));
  EXPECT_FALSE(flow_adjustments_apply(flow.facts(), true));
  flow.vocal = {};
  flow.drops = {3.0};
  EXPECT_TRUE(flow_adjustments_apply(flow.facts(), false));
  EXPECT_FALSE(flow_adjustments_apply(flow.facts(), true));
  flow.drops = {};
  flow.buildups = {{1.0, 2.0}};
  EXPECT_TRUE(flow_adjustments_apply(flow.facts(), false));
}

// The clip count is compared with the number of segments, which is one less than the number of
// cuts.
struct ExtensionCase {
  std::string name;
  Frames cuts;
  std::size_t clips;
  long long music_end;
  Frames expected;
  std::vector<std::string> lines;
};

class TimelineExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(TimelineExtension, AppendsSegmentsUpToTheEndOfTheMusic) {
  const auto& c = GetParam();
  LogLines log;
  EXPECT_EQ(extend_timeline(c.cuts, c.clips, c.music_end, log.sink()), c.expected);
  EXPECT_EQ(log.lines, c.lines);
}

// New cuts follow the last one at multiples of the average segment. In the first case that is 200
// / 2 = 100 and three clips lack a segment: 300 and 400 fit before 450, while 500 does not and is
// reported. A cut exactly on the end frame still fits. With an average of 2.5 the offsets are 2, 5
// and 8, each rounded from its own multiple so that errors do not add up. A single cut has no
// average and {50, 50} has an average of 0, so nothing is added or logged.
INSTANTIATE_TEST_SUITE_P(
    Refinement, TimelineExtension,
    ::testing::Values(ExtensionCase{"TwoFitOneDoesNot",
                                    {0, 100, 200},
                                    5,
                                    450,
                                    {0, 100, 200, 300, 400},
                                    {"Extended timeline: +2 segments (up to the end of the music)",
                                     "1 clips do not fit the song: the video ends with the music"}},
                      ExtensionCase{"AllFitAndTheEndFrameCounts",
                                    {0, 100, 200},
                                    4,
                                    400,
                                    {0, 100, 200, 300, 400},
                                    {"Extended timeline: +2 segments (up to the end of the music)"}},
                      ExtensionCase{"MultiplesOfTheAverageRoundHalvesToEven",  // average 2.5: 2, 5, 8
                                    {0, 3, 5},
                                    5,
                                    100,
                                    {0, 3, 5, 7, 10, 13},
                                    {"Extended timeline: +3 segments (up to the end of the music)"}},
                      ExtensionCase{"NothingFits",
                                    {0, 100, 200},
                                    6,
                                    250,
                                    {0, 100, 200},
                                    {"4 clips do not fit the song: the video ends with the music"}},
                      ExtensionCase{"NoMoreClipsThanSegments", {0, 100, 200}, 2, 1000, {0, 100, 200}, {}},
                      ExtensionCase{"ASingleCutHasNoSegment", {100}, 5, 1000, {100}, {}},
                      ExtensionCase{"NoIntervalToRepeat", {50, 50}, 5, 1000, {50, 50}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(RefineCuts, RunsTheStepsInOrderOnOneGenerator) {
  Grid grid(0.5);
  grid.vocal.assign(grid.beat_frames.size(), 0.9);  // every cut draws in the voice step
  const Frames pattern_cuts = {0, 100, 200, 300, 400};
  // One clip against four segments keeps the extension out, so exactly three log lines remain.
  const RefinementOptions options{
      .sensitivity = 0.5, .humanize = true, .humanize_intensity = 0.0, .clip_count = 1};
  const RefinementOptions humanize_off{.sensitivity = 0.5, .clip_count = 1};

  int differing = 0;
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    // A fresh generator for each run, as the comparison runs below have to start from a known
    // point of the same seed.
    JobRandom rng = seeded(seed);
    LogLines log;
    const Frames refined = refine_cuts(pattern_cuts, grid.facts(), options, rng, log.sink());
    ASSERT_EQ(log.lines.size(), 3U);
    EXPECT_EQ(log.lines[0], "Cut frames: 5 (sens 0.50 ×1.00), Markers: 0, slow_mode=False");
    EXPECT_TRUE(log.lines[1].starts_with("Humanize (×0.00)")) << log.lines[1];
    EXPECT_TRUE(log.lines[2].starts_with("Flow: ")) << log.lines[2];

    // Humanize at intensity 0 changes no cut but takes two draws per cut
    // before the flow step draws.
    JobRandom later = advanced(seed, 10);
    // Equal results show that the flow step starts exactly ten draws in, after two for each of the
    // five cuts.
    EXPECT_EQ(refined, refine_cuts(pattern_cuts, grid.facts(), humanize_off, later, {})) << seed;
    JobRandom unshifted = seeded(seed);
    differing += refined != refine_cuts(pattern_cuts, grid.facts(), humanize_off, unshifted, {}) ? 1 : 0;
  }
  // The counterpart: without the ten draws some seed must give other cuts. Otherwise the equality
  // above would hold whatever humanize drew.
  EXPECT_GT(differing, 0);
}

// The drop at 10.0 s would add a burst, and the pattern alone decides whether it does: half_time
// is slow and energy_map is not. The second call runs on the same cuts and facts.
TEST(RefineCuts, SlowModeLeavesTheFlowAlone) {
  Grid grid(0.5);
  const std::vector<double> drops = {10.0};
  SongFacts facts = grid.facts();
  // The vector is a local of the test, so it is still there for both calls that use these facts.
  facts.drops = drops;
  JobRandom rng = seeded(1);
  LogLines log;
  const Frames cuts = {0, 100, 200};
  EXPECT_EQ(refine_cuts(cuts, facts, {.selected_pattern = CutPattern::half_time}, rng, log.sink()), cuts);
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"Cut frames: 3 (sens 0.50 ×1.00), Markers: 0, slow_mode=True"});

  log.lines.clear();
  const Frames flowing =
      refine_cuts(cuts, facts, {.selected_pattern = CutPattern::energy_map}, rng, log.sink());
  // Five burst frames after the three cuts, from 9.5 to 9.9 s at 25 fps.
  EXPECT_EQ(flowing, (Frames{0, 100, 200, 237, 240, 242, 245, 247}));
}

// A level of 0.72 lies between the two limits: above 0.7, so the flow step runs, but not above
// 0.75, so no cut is at risk. The repeated 100 disappears even with humanize off and is not
// counted as a removal for the voice.
TEST(RefineCuts, AVoiceBelowTheDropLineStillLogsTheFlowWithZeroCounts) {
  Grid grid(0.5);
  grid.vocal.assign(grid.beat_frames.size(), 0.72);
  JobRandom rng = seeded(1);
  LogLines log;
  EXPECT_EQ(refine_cuts({0, 100, 100, 200}, grid.facts(), {}, rng, log.sink()), (Frames{0, 100, 200}));
  ASSERT_EQ(log.lines.size(), 2U);
  EXPECT_EQ(log.lines[1], "Flow: +0 drop bursts, +0 build-up cuts, -0 vocal-respect → 3 cuts");
}

}  // namespace
}  // namespace kestrun

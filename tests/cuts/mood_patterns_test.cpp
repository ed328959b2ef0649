/*
 * Checks how the moods of song sections choose cut patterns, from weighing the scores of one
 * section up to picking one strategy for the whole job. A synthetic song supplies beats, bars and
 * energy on a fixed grid, so expected frames can be worked out by hand, and each test fills in the
 * sections it needs. Where the draws themselves matter, a second generator with the same seed
 * repeats them in the required order, so an added, missing or swapped draw changes the expected
 * result. Log lines are compared as text next to the returned cuts.
 */
#include "cuts/mood_patterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

using Frames = std::vector<long long>;

using test::LogLines;
using test::seeded;

// A beat every 0.5 s, a bar every 2 s and an upbeat a quarter second after
// every beat, at 24 fps (a beat every 12 frames).
struct Song {
  // The end is exclusive: Song(2.0) has beats at 0, 0.5, 1.0 and 1.5 s, which are frames 0, 12, 24
  // and 36, and a single bar at 0.
  explicit Song(double seconds, double energy_per_beat = 0.5) {
    for (int i = 0; i * 0.5 < seconds; ++i) {
      const double t = i * 0.5;
      beat_times.push_back(t);
      beat_frames.push_back(12LL * i);
      upbeat_frames.push_back(12LL * i + 6);
      if (i % 4 == 0) {
        bar_times.push_back(t);
        bar_frames.push_back(12LL * i);
      }
    }
    // Energy runs parallel to the beats, so it is sized only after the loop has added them all.
    energy.assign(beat_times.size(), energy_per_beat);
  }
  // Reads the fields as they stand at the call, so a test changes them first and then calls this
  // again. The duration follows the beat count (4 beats give 2.0 s) and stays the same when a test
  // replaces the bars.
  SongFacts facts() const {
    return {.timeline_fps = 24.0,
            .analysed_duration_s = beat_times.size() * 0.5,
            .beat_times = beat_times,
            .beat_frames = beat_frames,
            .upbeat_frames = upbeat_frames,
            .bar_times = bar_times,
            .bar_frames = bar_frames,
            .energy = energy,
            .section_moods = sections};
  }
  std::vector<double> beat_times, bar_times, energy;
  Frames beat_frames, upbeat_frames, bar_frames;
  std::vector<SectionMood> sections;
};

// The defaults describe a record that is sure of one mood and carries no scores; tests of blending
// pass a lower confidence and a score map.
SectionMood section(double start, double end, std::string mood, double confidence = 1.0,
                    std::map<std::string, double> scores = {}) {
  return {start, end, std::move(mood), confidence, std::move(scores)};
}

struct BlendCase {
  std::string name;
  std::vector<MoodScore> scores;
  double confidence;
  // Compared index by index, so the order of the moods is part of the expectation.
  std::vector<std::pair<Mood, double>> expected;
};

class BlendMoods : public ::testing::TestWithParam<BlendCase> {};

TEST_P(BlendMoods, GivesOneOrTwoWeightedMoods) {
  const auto& c = GetParam();
  const std::vector<MoodWeight> blend = blend_moods(c.scores, c.confidence);
  // The loop indexes the expected list by the size of the blend, so a size mismatch has to end the
  // test here.
  ASSERT_EQ(blend.size(), c.expected.size());
  for (std::size_t i = 0; i < blend.size(); ++i) {
    EXPECT_EQ(blend[i].mood, c.expected[i].first) << i;
    EXPECT_DOUBLE_EQ(blend[i].weight, c.expected[i].second) << i;  // 0.6 / 0.8 is one step below 0.75
  }
}

using enum Mood;
// The top two are happy with 0.6 and energetic with 0.2. An unsure blend divides by their sum
// alone: 0.6 / 0.8 = 0.75 and 0.2 / 0.8 = 0.25, while the other four scores do not count.
const std::vector<MoodScore> kScores = {{energetic, 0.2}, {aggressive, 0.1},  {epic, 0.05},
                                        {happy, 0.6},     {melancholic, 0.0}, {calm, 0.15}};

// The confidence limit is 0.7 and includes 0.7 itself; below it the second mood joins in. Equal
// scores are settled by the mood that comes first, for the top place as well as for the second.
// When both top scores are 0 the weights must come out as 0, not as the result of 0 / 0.
INSTANTIATE_TEST_SUITE_P(
    MoodPatterns, BlendMoods,
    ::testing::Values(
        BlendCase{"ConfidentGivesTheTopMood", kScores, 0.9, {{happy, 1.0}}},
        BlendCase{"PointSevenIsConfident", kScores, 0.7, {{happy, 1.0}}},
        BlendCase{"UnsureSharesBetweenTheTopTwo", kScores, 0.6, {{happy, 0.75}, {energetic, 0.25}}},
        BlendCase{"EqualTopScoresGoByMoodOrder",
                  {{energetic, 0.1}, {epic, 0.5}, {happy, 0.5}, {calm, 0.5}},
                  0.8,
                  {{epic, 1.0}}},
        BlendCase{"EqualSecondScoresGoByMoodOrder",
                  {{energetic, 0.1}, {aggressive, 0.25}, {epic, 0.75}, {happy, 0.25}},
                  0.5,
                  {{epic, 0.75}, {aggressive, 0.25}}},
        BlendCase{"ZeroScoresGiveZeroWeights",
                  {{energetic, 0.0}, {aggressive, 0.0}, {calm, 0.0}},
                  0.5,
                  {{energetic, 0.0}, {aggressive, 0.0}}},
        BlendCase{"ASingleMoodIsWholeWhateverTheConfidence", {{calm, 1.0}}, 0.0, {{calm, 1.0}}}),
    [](const auto& info) { return info.param.name; });

// A record with scores yields one entry for each mood in its map, and its own mood "calm" is not
// added. A record without scores yields its own mood with score 1.0, even at confidence 0.
TEST(SectionScores, TakeTheRecordsScoresInMoodOrderOrItsOwnMood) {
  const auto scores = section_scores(section(0, 1, "calm", 0.8, {{"happy", 0.5}, {"aggressive", 0.25}}));
  ASSERT_EQ(scores.size(), 2U);
  EXPECT_EQ(scores[0].mood, aggressive);
  EXPECT_EQ(scores[1].mood, happy);

  const auto own = section_scores(section(0, 1, "melancholic", 0.0));
  ASSERT_EQ(own.size(), 1U);
  EXPECT_EQ(own[0].mood, melancholic);
  EXPECT_EQ(own[0].score, 1.0);
  // Without scores and confidence 0 the blend is the own mood alone.
  EXPECT_EQ(blend_moods(own, 0.0).size(), 1U);

  // With no scores to fall back on, a mood name outside the table has to throw here. The
  // per-section cuts accept the same name and use the user's pattern instead.
  EXPECT_THROW(section_scores(section(0, 1, "dreamy")), KestrunError);
}

TEST(MoodTables, EveryMoodHasAPatternAndAPoolPerLevel) {
  for (const auto& entry : MOOD_KEY_TABLE) {
    // Counting to exactly 1 catches a duplicate row as well as a missing one, which a plain lookup
    // would not show.
    EXPECT_EQ(std::count_if(MOOD_TO_PATTERN.begin(), MOOD_TO_PATTERN.end(),
                            [&](const MoodPattern& m) { return m.mood == entry.value; }),
              1)
        << entry.key;
    for (EnergyLevel level : {EnergyLevel::high, EnergyLevel::low}) {
      EXPECT_EQ(
          std::count_if(PATTERN_POOLS.begin(), PATTERN_POOLS.end(),
                        [&](const PatternPool& p) { return p.mood == entry.value && p.level == level; }),
          1)
          << entry.key;
      // At least two patterns per pool, so that the per-bar draw has a real choice for every mood
      // and level.
      EXPECT_GE(pattern_pool(entry.value, level).size(), 2U) << entry.key;
    }
  }
  EXPECT_EQ(mood_pattern(epic), CutPattern::buildup);
  const auto pool = pattern_pool(energetic, EnergyLevel::low);
  EXPECT_EQ(
      std::vector<CutPattern>(pool.begin(), pool.end()),
      (std::vector<CutPattern>{CutPattern::half_time, CutPattern::beat_upbeat, CutPattern::fast_to_slow}));
}

// Twelve entries are the most that are written out in full. From thirteen on the line keeps the
// first six and the last three and adds the total, so p7 to p10 vanish from this one.
TEST(BarPatternsLine, ShowsTwelveEntriesAndShortensThirteen) {
  std::vector<std::string> entries;
  for (int i = 1; i <= 13; ++i) entries.push_back("p" + std::to_string(i) + "(ene,h)");
  EXPECT_EQ(
      bar_patterns_line(std::span(entries).first(12)),
      "Bar patterns: p1(ene,h) | p2(ene,h) | p3(ene,h) | p4(ene,h) | p5(ene,h) | p6(ene,h) | p7(ene,h) | "
      "p8(ene,h) | p9(ene,h) | p10(ene,h) | p11(ene,h) | p12(ene,h)");
  EXPECT_EQ(bar_patterns_line(entries),
            "Bar patterns: p1(ene,h) | p2(ene,h) | p3(ene,h) | p4(ene,h) | p5(ene,h) | p6(ene,h) ... "
            "p11(ene,h) | p12(ene,h) | p13(ene,h) (13 total)");
  EXPECT_EQ(bar_pattern_entry(CutPattern::every_beat, energetic, EnergyLevel::high), "every_beat(ene,h)");
  EXPECT_EQ(bar_pattern_entry(CutPattern::every_bar, melancholic, EnergyLevel::low), "every_bar(mel,l)");
}

// The mood and the level of a bar pattern entry, e.g. "ene,h".
std::string mood_and_level(const std::string& entry) {
  // Takes what lies between the brackets. For "every_beat(ene,h)" the bracket is at 10 and the
  // size is 17, so 17 - 10 - 2 = 5 characters from position 11 give "ene,h".
  return entry.substr(entry.find('(') + 1, entry.size() - entry.find('(') - 2);
}

// Confidence 0.5 is below the limit, so the two equal scores share the bar at 0.5 each. The energy
// of 0.9 makes the level high for both moods, which leaves only the mood and the pattern to
// chance.
TEST(PerBar, DrawsMoodThenPatternAndLogsEveryBar) {
  Song song(2.0, 0.9);  // one bar of four loud beats
  song.sections = {section(0, 2, "happy", 0.5, {{"happy", 0.5}, {"calm", 0.5}})};
  std::set<std::string> moods;
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    // Repeats the draws that the bar should take: one uniform real for the mood, then one index
    // into the pool of that mood. The order matters because the pool is known only after the mood.
    JobRandom mirror = seeded(seed);
    const Mood mood = mirror.uniform() < 0.5 ? happy : calm;
    const auto pool = pattern_pool(mood, EnergyLevel::high);
    const CutPattern pattern = pool[mirror.pick_index(pool.size())];

    JobRandom rng = seeded(seed);
    LogLines log;
    const PerBarCuts result = cut_per_bar(song.facts(), rng, log.sink());
    const std::string entry = bar_pattern_entry(pattern, mood, EnergyLevel::high);
    EXPECT_EQ(result.bar_patterns, std::vector<std::string>{entry});
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Per-bar dynamic mood+energy (creative randomization)",
                                                   "Bar patterns: " + entry}));
    moods.insert(mood_and_level(entry));
  }
  // Over twenty seeds both moods must turn up; otherwise a blend that always took the first one
  // could pass.
  EXPECT_EQ(moods, (std::set<std::string>{"hap,h", "cal,h"}));
}

TEST(PerBar, TwelveBarsLogEveryEntryAndThirteenAShortenedLine) {
  for (const int bars : {12, 13}) {
    // Two seconds per bar, so the song has exactly as many bars as the case asks for, all inside
    // one section.
    Song song(2.0 * bars);
    song.sections = {section(0, 2.0 * bars, "calm")};
    JobRandom rng = seeded(6);
    LogLines log;
    const PerBarCuts result = cut_per_bar(song.facts(), rng, log.sink());
    ASSERT_EQ(result.bar_patterns.size(), static_cast<std::size_t>(bars));
    ASSERT_EQ(log.lines.size(), 2U);
    EXPECT_EQ(log.lines[1], bar_patterns_line(result.bar_patterns));
    EXPECT_EQ(log.lines[1].find(" ... ") != std::string::npos, bars == 13) << log.lines[1];
  }
}

// The bars at 2, 4, 10 and 12 s lie in no section, because the end of a section is exclusive. They
// take epic as the last section in the list, even the one at 2 s that directly follows calm.
TEST(PerBar, ABarOutsideEverySectionTakesTheLastSection) {
  Song song(14.0);
  song.sections = {section(0, 2, "calm"), section(5, 10, "epic")};
  JobRandom rng = seeded(1);
  const PerBarCuts result = cut_per_bar(song.facts(), rng, {});
  ASSERT_EQ(result.bar_patterns.size(), 7U);  // bars at 0, 2, ..., 12 s
  const std::vector<std::string> expected = {"cal,l", "epi,l", "epi,l", "epi,l", "epi,l", "epi,l", "epi,l"};
  std::vector<std::string> actual;
  for (const auto& entry : result.bar_patterns) actual.push_back(mood_and_level(entry));
  EXPECT_EQ(actual, expected);
}

// The last bar has no successor to end it, so it is taken as four seconds long, here 2 to 6 s.
// Level high needs an average above 0.5, which the first bar just misses.
TEST(PerBar, TheLastBarSpansFourSecondsAndHalfEnergyIsLow) {
  Song song(10.0);
  song.bar_times = {0.0, 2.0};
  song.bar_frames = {0, 48};
  // Beats of the first bar average exactly 0.5; those of 2..6 s are loud,
  // those after 6 s quiet.
  for (std::size_t i = 0; i < song.beat_times.size(); ++i) {
    const double t = song.beat_times[i];
    // If the last bar ran to the end of the song, its eight beats at 0.9 and eight at 0.1 would
    // average about 0.5 instead of 0.9, and "agg,h" below would not be a clear result.
    song.energy[i] = t < 2.0 ? (i % 2 == 0 ? 0.25 : 0.75) : t < 6.0 ? 0.9 : 0.1;
  }
  song.sections = {section(0, 10, "aggressive")};
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    JobRandom rng = seeded(seed);
    const PerBarCuts result = cut_per_bar(song.facts(), rng, {});
    ASSERT_EQ(result.bar_patterns.size(), 2U);
    EXPECT_EQ(mood_and_level(result.bar_patterns[0]), "agg,l");
    EXPECT_EQ(mood_and_level(result.bar_patterns[1]), "agg,h");
    ASSERT_FALSE(result.cuts.empty());
    // Frame 144 is 6 s at 24 fps.
    EXPECT_LT(result.cuts.back(), 144) << seed;  // nothing from 6 s on
  }
}

TEST(PerBar, ABarWithoutBeatFramesStillHasAnEntry) {
  Song song(4.0);
  song.bar_times = {0.0, 0.01, 2.0};  // the second bar's frame range is empty
  song.bar_frames = {0, 0, 48};
  song.sections = {section(0, 4, "calm")};
  JobRandom rng = seeded(2);
  const PerBarCuts result = cut_per_bar(song.facts(), rng, {});
  EXPECT_EQ(result.bar_patterns.size(), 3U);
  EXPECT_TRUE(std::is_sorted(result.cuts.begin(), result.cuts.end()));
  // Two bars start on frame 0, so the joined list must be free of repeats as well as sorted; with
  // no equal neighbours adjacent_find returns the end.
  EXPECT_EQ(std::adjacent_find(result.cuts.begin(), result.cuts.end()), result.cuts.end());
}

// Each section holds eight beats. The beat_upbeat pattern takes those and the eight upbeats, hence
// 16 cuts. The energy_map passed in is only the fallback for unknown moods and plays no part here.
TEST(PerSection, CutsEverySectionWithThePatternOfItsMood) {
  Song song(12.0);
  song.sections = {section(0, 4, "epic"), section(4, 8, "happy"), section(8, 12, "calm")};
  JobRandom rng = seeded(3);
  LogLines log;
  const Frames cuts = cut_per_section(song.facts(), CutPattern::energy_map, rng, log.sink());
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"Auto pattern per sezione (dynamic mood)", "  → epic → buildup: 8 cuts",
                                      "  → happy → beat_upbeat: 16 cuts", "  → calm → wedding: 2 cuts"}));
  // 8 + 16 + 2: the logged counts add up to the result, so no cut on the borders at 4 and 8 s is
  // counted twice.
  EXPECT_EQ(cuts.size(), 26U);
  EXPECT_TRUE(std::is_sorted(cuts.begin(), cuts.end()));
}

// The section from 5.2 to 5.4 s lies between the beats at 5.0 and 5.5 s and adds neither cuts nor
// a log line. The stretch from 2 to 5.2 s belongs to no section and stays empty too.
TEST(PerSection, AnUnknownMoodTakesTheUsersPatternAndGapsGetNoCuts) {
  Song song(6.0);
  song.sections = {section(0, 2, "dreamy"), section(5.2, 5.4, "energetic")};  // the second holds no beat
  JobRandom rng = seeded(4);
  LogLines log;
  EXPECT_EQ(cut_per_section(song.facts(), CutPattern::every_beat, rng, log.sink()), (Frames{0, 12, 24, 36}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Auto pattern per sezione (dynamic mood)",
                                                 "  → dreamy → every_beat: 4 cuts"}));
  // No draws: the generator is where it started.
  JobRandom fresh = seeded(4);
  EXPECT_EQ(rng.next_u32(), fresh.next_u32());
}

struct ChoiceCase {
  std::string name;
  bool per_bar_dynamic;
  bool auto_mood;
  bool moods;
  bool bars;
  PatternChoice expected;
};

class Precedence : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Precedence, DecidesOncePerJob) {
  const auto& c = GetParam();
  Song song(8.0);
  if (c.moods) song.sections = {section(0, 8, "happy")};
  // Only the times are cleared and the bar frames stay, so the choice has to depend on the times.
  if (!c.bars) song.bar_times.clear();
  // The settings take auto mood before per-bar, the reverse of ChoiceCase. Both are bool, so a
  // swap would still compile.
  EXPECT_EQ(pattern_choice({CutPattern::half_time, c.auto_mood, c.per_bar_dynamic}, song.facts()),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    MoodPatterns, Precedence,
    ::testing::Values(
        ChoiceCase{"PerBarBeforePerSection", true, true, true, true, PatternChoice::per_bar},
        ChoiceCase{"PerBarAlone", true, false, true, true, PatternChoice::per_bar},
        ChoiceCase{"PerBarWithoutMoodsIsFixed", true, true, false, true, PatternChoice::fixed},
        ChoiceCase{"PerBarWithoutBarsFallsToPerSection", true, true, true, false, PatternChoice::per_section},
        ChoiceCase{"PerBarWithoutBarsOrAutoMoodIsFixed", true, false, true, false, PatternChoice::fixed},
        ChoiceCase{"PerSection", false, true, true, true, PatternChoice::per_section},
        ChoiceCase{"AutoMoodWithoutMoodsIsFixed", false, true, false, true, PatternChoice::fixed},
        ChoiceCase{"NeitherIsFixed", false, false, true, true, PatternChoice::fixed}),
    [](const auto& info) { return info.param.name; });

// Both flags stay on for both calls. The first has moods and bars and runs per bar, with 4 entries
// for 8 s. The second has lost its sections, so it falls back to the fixed pattern, returns no bar
// entries and must not log the per-bar heading.
TEST(ChooseCutFrames, LogsOnlyTheChoiceThatRuns) {
  Song song(8.0);
  song.sections = {section(0, 8, "happy")};
  JobRandom rng = seeded(5);
  LogLines log;
  const CutChoice per_bar =
      choose_cut_frames(song.facts(), {CutPattern::every_beat, true, true}, rng, log.sink());
  ASSERT_TRUE(per_bar.bar_patterns);
  EXPECT_EQ(per_bar.bar_patterns->size(), 4U);
  EXPECT_EQ(log.lines.size(), 2U);
  EXPECT_EQ(log.lines[0], "Per-bar dynamic mood+energy (creative randomization)");

  log.lines.clear();
  song.sections.clear();
  const CutChoice fixed =
      choose_cut_frames(song.facts(), {CutPattern::every_beat, true, true}, rng, log.sink());
  EXPECT_FALSE(fixed.bar_patterns);
  EXPECT_EQ(fixed.cuts, song.beat_frames);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Pattern: every_beat"});

  // Called without section moods, the per-bar choice refuses.
  EXPECT_THROW(cut_per_bar(song.facts(), rng, {}), KestrunError);
}

}  // namespace
}  // namespace kestrun

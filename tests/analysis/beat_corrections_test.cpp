/*
 * Runs correct_beat_grid on beat lists and checks the corrected beats, the bar starts and the log.
 * The result holds no bar times, only an origin that counts into the corrected beats, so the tests
 * pass both to bar_times_from. Corrections are made in a fixed order: typed tempo, tempo scale,
 * shift, bar start. A later one therefore works on beats that an earlier one has already changed.
 */
#include "analysis/beat_corrections.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/bars.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

using test::regular_beats;

void expect_times(const std::vector<double>& actual, const std::vector<double>& expected, const char* what) {
  // An ASSERT in a helper returns from the helper only: it guards the indexing below, while the
  // caller goes on to its next check.
  ASSERT_EQ(actual.size(), expected.size()) << what << ": " << fmt::format("{}", actual);
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << " #" << i;
}

// Lets a table row set single fields in place and leave the others at their defaults. The
// parameter is a plain function pointer, so the lambda must not capture anything.
BeatCorrections with(void (*change)(BeatCorrections&)) {
  BeatCorrections c;
  change(c);
  return c;
}

// Each correction on its own and together, on regular beats: the beats that
// result, the bar starts in 4/4, and the start of the line logged.
TEST(CorrectBeatGrid, EachCorrectionGivesTheBeatsAndBarsItSays) {
  const struct {
    const char* name;
    std::vector<double> beats;
    // These move the bars only when bars_from_downbeats is set: the first row has a downbeat at
    // 1.0, yet its bars stay at 0, 2 and 4.
    std::vector<double> downbeats;
    BeatCorrections corrections;
    // The end of the audio limits the beats. Doubling adds a beat after the last one if it still
    // fits, a shift drops a beat that passes the end (2.0 + 0.25 is beyond 2.1), and a typed tempo
    // fills the whole length: 60 BPM over 2.5 s gives 0, 1 and 2.
    double duration_s;
    std::vector<double> beats_after;
    std::vector<double> bars_after;
    const char* log_start;  // "" for no line
  } cases[] = {
      {"nothing to correct",
       regular_beats(9, 0.5),
       {1.0},
       {},
       5.0,
       regular_beats(9, 0.5),
       {0.0, 2.0, 4.0},
       ""},
      // A 60 BPM ballad that is really at 120: the midpoints are the missed
      // beats, and one more follows the last when the audio goes on.
      {"twice the tempo",
       regular_beats(5, 1.0, 0.25),
       {},
       with([](BeatCorrections& c) { c.tempo_scale = TempoScale::doubled; }),
       5.0,
       regular_beats(10, 0.5, 0.25),
       {0.25, 2.25, 4.25},
       "Tempo ×2: 10 beats (120.0 BPM)"},
      {"half the tempo keeps the first beat's half",
       regular_beats(8, 0.5),
       {},
       with([](BeatCorrections& c) { c.tempo_scale = TempoScale::halved; }),
       4.0,
       regular_beats(4, 1.0),
       {0.0},
       "Tempo ×½: 4 beats (60.0 BPM), every other beat from beat 1"},
      // The bar start chooses which half stays, and stays a bar start.
      {"half the tempo on the bar start's beats",
       regular_beats(12, 0.5),
       {},
       with([](BeatCorrections& c) {
         c.tempo_scale = TempoScale::halved;
         // The nearest beat is 1.5 at index 3, an odd one, so the odd beats stay: 0.5, 1.5 and on
         // to 5.5. In the new list 1.5 has index 1, and the bars take indices 1 and 5.
         c.first_downbeat_s = 1.48;
       }),
       6.0,
       regular_beats(6, 1.0, 0.5),
       {1.5, 5.5},
       "Tempo ×½: 6 beats (60.0 BPM), every other beat from beat 2"},
      {"half the tempo on the downbeats' beats",
       regular_beats(12, 0.5),
       {0.5, 2.5, 4.5},
       with([](BeatCorrections& c) {
         c.tempo_scale = TempoScale::halved;
         // The downbeats sit at indices 1, 5 and 9, so again the odd beats stay. Among those they
         // are at 0, 2 and 4; in bars of four, 0 and 4 agree, which gives bars at 0.5 and 4.5.
         c.bars_from_downbeats = true;
       }),
       6.0,
       regular_beats(6, 1.0, 0.5),
       {0.5, 4.5},
       "Tempo ×½"},
      {"half a beat later",
       regular_beats(5, 0.5),
       {},
       with([](BeatCorrections& c) { c.shift = BeatShift::half; }),
       2.5,
       regular_beats(5, 0.5, 0.25),
       {0.25, 2.25},
       "Beats moved half a beat later (+250ms): 5 beats"},
      {"half a beat later drops a beat past the end",
       regular_beats(5, 0.5),
       {},
       with([](BeatCorrections& c) { c.shift = BeatShift::half; }),
       2.1,
       regular_beats(4, 0.5, 0.25),
       {0.25},
       "Beats moved half a beat later (+250ms): 4 beats"},
      // A pickup of one beat: the bar starts on the second beat, and on every
      // fourth from it.
      {"bar starts at a pickup's end",
       regular_beats(12, 0.5),
       {},
       with([](BeatCorrections& c) { c.first_downbeat_s = 0.55; }),
       6.0,
       regular_beats(12, 0.5),
       {0.5, 2.5, 4.5},
       "Bars start at the beat nearest 0.55s, every 4 beats"},
      // Before the first beat, the bars still count from where the beat would be.
      {"bar start before the first beat",
       regular_beats(8, 0.5, 2.0),
       {},
       with([](BeatCorrections& c) { c.first_downbeat_s = 0.5; }),
       6.0,
       regular_beats(8, 0.5, 2.0),
       {2.5, 4.5},
       "Bars start at the beat nearest 0.50s"},
      {"bar start after the last beat",
       regular_beats(8, 0.5),
       {},
       with([](BeatCorrections& c) { c.first_downbeat_s = 9.5; }),
       10.0,
       regular_beats(8, 0.5),
       {1.5, 3.5},
       "Bars start at the beat nearest 9.50s"},
      // Three of four downbeats on the third beat of the old count.
      {"bars from downbeats",
       regular_beats(16, 0.5),
       {1.0, 1.5, 3.0, 5.02},
       with([](BeatCorrections& c) { c.bars_from_downbeats = true; }),
       8.0,
       regular_beats(16, 0.5),
       {1.0, 3.0, 5.0, 7.0},
       "Bars from downbeats: 3 of 4 downbeats fall on bar starts, the first at 1.00s"},
      {"bars from downbeats without any",
       regular_beats(8, 0.5),
       {},
       with([](BeatCorrections& c) { c.bars_from_downbeats = true; }),
       4.0,
       regular_beats(8, 0.5),
       {0.0, 2.0},
       "⚠ Bars from downbeats: the tracker gave no downbeats"},
      // A typed tempo: a new period at the phase that suits the beats.
      {"typed tempo",
       regular_beats(6, 1.0, 0.25),
       {},
       with([](BeatCorrections& c) { c.bpm = 120.0; }),
       3.0,
       regular_beats(6, 0.5, 0.25),
       {0.25, 2.25},
       "Beat grid refitted at 120.0 BPM as given: 6 beats @ 500ms, phase 250ms, fit 0ms"},
      {"typed tempo without beats",
       {},
       {},
       with([](BeatCorrections& c) { c.bpm = 60.0; }),
       2.5,
       regular_beats(3, 1.0),
       {0.0},
       "Beat grid at 60.0 BPM as given: 3 beats @ 1000ms from 0ms (no beats to fit)"},
      {"all at once",
       regular_beats(9, 1.0),
       {},
       with([](BeatCorrections& c) {
         c.tempo_scale = TempoScale::doubled;
         c.shift = BeatShift::half;
         // Compared with the beats after doubling and shifting, which are 0.25, 0.75 and on to
         // 8.75. The nearest is 0.75 at index 1, and every fourth beat from it starts a bar.
         c.first_downbeat_s = 0.8;
       }),
       9.0,
       regular_beats(18, 0.5, 0.25),
       {0.75, 2.75, 4.75, 6.75, 8.75},
       "Tempo ×2"},
  };
  for (const auto& c : cases) {
    const CorrectedGrid corrected = correct_beat_grid(c.beats, c.downbeats, c.corrections, 4, c.duration_s);
    expect_times(corrected.beats, c.beats_after, c.name);
    // Bars run both ways from the chosen beat. A start typed as 9.5 s would be beat 19 of a 0.5 s
    // grid; 19 mod 4 is 3, so the first bar is at 1.5. Likewise 0.5 s with a first beat at 2.0 is
    // beat -3, which leads to index 1, at 2.5.
    expect_times(bar_times_from(corrected.beats, 4, corrected.bar_origin), c.bars_after, c.name);
    if (std::string_view(c.log_start).empty()) {
      EXPECT_TRUE(corrected.log_lines.empty()) << c.name;
    } else {
      ASSERT_FALSE(corrected.log_lines.empty()) << c.name;
      // Looks at the first line only, so a row with several corrections names just the earliest;
      // the next test checks the others.
      EXPECT_TRUE(corrected.log_lines.front().starts_with(c.log_start))
          << c.name << ": " << corrected.log_lines.front();
    }
  }
}

TEST(CorrectBeatGrid, LogsOneLinePerCorrectionInTheOrderMade) {
  BeatCorrections c;
  c.bpm = 100.0;
  c.tempo_scale = TempoScale::halved;
  c.shift = BeatShift::half;
  c.first_downbeat_s = 3.0;
  // With all four corrections set, the order of the lines is that of the steps inside
  // correct_beat_grid, not of the assignments above. Three beats a bar shows that the count in the
  // last line follows the argument.
  const auto lines = correct_beat_grid(regular_beats(20, 0.6), {}, c, 3, 12.0).log_lines;
  ASSERT_EQ(lines.size(), 4U) << fmt::format("{}", lines);
  EXPECT_TRUE(lines[0].starts_with("Beat grid refitted at 100.0 BPM"));
  EXPECT_TRUE(lines[1].starts_with("Tempo ×½"));
  EXPECT_TRUE(lines[2].starts_with("Beats moved half a beat later"));
  EXPECT_TRUE(lines[3].starts_with("Bars start at the beat nearest 3.00s, every 3 beats both ways"));
}

TEST(CorrectBeatGrid, TooFewBeatsChangeNothingAndSaySo) {
  BeatCorrections shift;
  shift.shift = BeatShift::half;
  // A single beat has no interval, so half a beat has no length; the beat is kept and a warning is
  // logged.
  const auto one = correct_beat_grid({1.0}, {}, shift, 4, 3.0);
  EXPECT_EQ(one.beats, std::vector<double>{1.0});
  EXPECT_EQ(one.log_lines,
            std::vector<std::string>{"⚠ Half-beat shift: fewer than two beats, nothing to move"});

  BeatCorrections bar;
  bar.first_downbeat_s = 1.0;
  // Without beats none can be nearest, so the origin stays 0 and one line is still logged.
  const auto none = correct_beat_grid({}, {}, bar, 4, 3.0);
  EXPECT_TRUE(none.beats.empty());
  EXPECT_EQ(none.bar_origin, 0U);
  EXPECT_EQ(none.log_lines.size(), 1U);
  // Zero beats a bar is a wrong argument and not a correction with nothing to do, so it throws
  // instead of logging.
  EXPECT_THROW(correct_beat_grid({1.0}, {}, bar, 0, 3.0), std::invalid_argument);
}

}  // namespace
}  // namespace kestrun

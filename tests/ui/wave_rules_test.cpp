// The waveform's arithmetic and the preview's command line, without widgets.

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/wave_rules.h"

namespace kestrun {
namespace {

// Pins down the pure functions behind the waveform view, each called with literal inputs and
// compared with worked results. The tests share no fixture or state, so they can run in any order;
// many of them walk a local table of cases and stream the input or case name so that a failure
// identifies its row. The chain under test runs from samples to peak columns, between seconds and
// columns, through handle positions to segment bounds, and on to the ffplay argument list. Labels,
// tag placement and grid ticks are checked alongside it.
TEST(ColumnPeaks, SilenceClickAndNormalisation) {
  const std::vector<float> silence(8000, 0.0F);
  // All-zero input has a largest peak of 0, so the normalising division must be skipped; 0/0 would
  // give NaN, which compares unequal even to itself.
  EXPECT_EQ(column_peaks(silence, 200), std::vector<double>(200, 0.0));

  // One loud click in 8000 samples over 200 columns of 40 samples.
  std::vector<float> click(8000, 0.0F);
  click[4321] = -0.8F;  // column 108; its sign does not matter
  const auto peaks = column_peaks(click, 200);
  // ASSERT rather than EXPECT: the test stops on a wrong size, because the lines below index into
  // the vector.
  ASSERT_EQ(peaks.size(), 200U);
  for (std::size_t x = 0; x < peaks.size(); ++x) EXPECT_EQ(peaks[x], x == 108 ? 1.0 : 0.0) << x;

  // Peaks are divided by the largest one.
  std::vector<float> ramp(400, 0.0F);
  // 400 / 200 = 2 samples per column, so sample 10 falls in column 10 / 2 = 5 and sample 399 in
  // column 199. The largest peak is 0.5, which scales 0.25 to 0.5.
  ramp[10] = 0.25F;  // column 5 of 200 columns of 2 samples
  ramp[399] = 0.5F;  // the last column
  const auto scaled = column_peaks(ramp, 200);
  EXPECT_EQ(scaled[5], 0.5);
  EXPECT_EQ(scaled[199], 1.0);
}

TEST(ColumnPeaks, ColumnStretchesAndLeftovers) {
  // Fewer samples than columns: one sample per column, the rest empty.
  const std::vector<float> few = {0.1F, -0.4F, 0.2F};
  const auto peaks = column_peaks(few, 200);
  ASSERT_EQ(peaks.size(), 200U);
  // The divisor is the largest magnitude, 0.4 from the negative sample: 0.1 / 0.4 = 0.25 and 0.2 /
  // 0.4 = 0.5.
  EXPECT_DOUBLE_EQ(peaks[0], 0.25);
  EXPECT_DOUBLE_EQ(peaks[1], 1.0);
  EXPECT_DOUBLE_EQ(peaks[2], 0.5);
  EXPECT_EQ(peaks[3], 0.0);
  EXPECT_EQ(peaks[199], 0.0);

  // 450 samples over 200 columns: 2 per column; samples from 400 on are not shown.
  std::vector<float> tail(450, 0.01F);
  tail[420] = 1.0F;
  const auto shown = column_peaks(tail, 200);
  // The maximum is taken over the shown columns only. If the cut-off 1.0 took part in it, each
  // column would come out near 0.01 instead of 1.0.
  EXPECT_EQ(shown, std::vector<double>(200, 1.0)) << "the loud sample past 400 is cut off";

  EXPECT_EQ(column_peaks({}, 200), std::vector<double>(200, 0.0));
}

// The width is a floor of 200, not a rounding: larger widths pass through unchanged.
TEST(WaveWidth, NeverBelowTwoHundredColumns) {
  EXPECT_EQ(wave_width(0), 200);
  EXPECT_EQ(wave_width(150), 200);
  EXPECT_EQ(wave_width(200), 200);
  EXPECT_EQ(wave_width(752), 752);
}

// Column x stands for x * duration / (columns - 1), so the first and last columns fall exactly on
// 0 and the full duration. That is why 601 columns are used: 600 intervals over 120 s make 0.2 s
// each.
TEST(WaveColumns, TimesAndColumnsMapLinearlyOverTheSong) {
  EXPECT_DOUBLE_EQ(column_time(0, 601, 120.0), 0.0);
  EXPECT_DOUBLE_EQ(column_time(600, 601, 120.0), 120.0);
  EXPECT_DOUBLE_EQ(column_time(300, 601, 120.0), 60.0);
  EXPECT_DOUBLE_EQ(column_time(1, 1, 10.0), 10.0) << "one column: max(1, n - 1)";

  EXPECT_EQ(time_column(60.0, 601, 120.0), 300);
  // 0.39 * 600 / 120 = 1.95, and truncation gives column 1 where rounding would give 2.
  EXPECT_EQ(time_column(0.39, 601, 120.0), 1) << "truncated: 1.95";
  EXPECT_EQ(time_column(120.0, 601, 120.0), 600);
  // A zero duration would be a divisor here, so the result is an empty optional instead of a
  // column.
  EXPECT_EQ(time_column(5.0, 601, 0.0), std::nullopt) << "no duration, no column";
}

// Minutes are not folded into hours: 3725.2 s is 62 * 60 + 5, shown as 62:05. Truncating also
// keeps 59.9 from turning into 0:60.
TEST(WaveLabels, MinutesAndTruncatedSeconds) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0:00"},  {9.99, "0:09"},   {59.9, "0:59"},    {60.0, "1:00"},
      {61.5, "1:01"}, {599.99, "9:59"}, {3725.2, "62:05"},
  };
  for (const auto& [seconds, label] : cases) EXPECT_EQ(time_label(seconds), label) << seconds;
}

TEST(WaveHandles, PressChoosesTheNearerHandleAndTiesGoToTheEnd) {
  const HandleColumns handles{100, 200};
  // 149 is 49 columns from the start and 51 from the end; at 150 both are 50 away and the end
  // wins.
  EXPECT_EQ(choose_handle(149, handles), WaveHandle::start);
  EXPECT_EQ(choose_handle(150, handles), WaveHandle::end) << "halfway";
  EXPECT_EQ(choose_handle(151, handles), WaveHandle::end);
  EXPECT_EQ(choose_handle(0, handles), WaveHandle::start);
  // With both handles on one column each press is a tie, so the end handle is the one picked.
  EXPECT_EQ(choose_handle(100, {100, 100}), WaveHandle::end);
}

// Only the dragged handle moves; the other one acts as a wall 5 columns thick. With 300 columns
// the valid range is 0 to 299, so a pointer at 999 puts the end on 299.
TEST(WaveHandles, DragsAreClampedAndKeepFiveColumnsApart) {
  const struct {
    const char* name;
    HandleColumns before;
    WaveHandle which;
    int x;
    HandleColumns after;
  } cases[] = {
      {"start moves freely", {100, 200}, WaveHandle::start, 50, {50, 200}},
      {"start past the end stops 5 before it", {100, 200}, WaveHandle::start, 260, {195, 200}},
      {"end past the start stops 5 after it", {100, 200}, WaveHandle::end, 20, {100, 105}},
      {"start left of the waveform", {100, 200}, WaveHandle::start, -40, {0, 200}},
      {"end right of the waveform", {100, 200}, WaveHandle::end, 999, {100, 299}},
      {"end exactly 5 after the start", {100, 200}, WaveHandle::end, 105, {100, 105}},
  };
  for (const auto& c : cases) EXPECT_EQ(drag_handle(c.before, c.which, c.x, 300), c.after) << c.name;
}

TEST(WaveHandles, SegmentValuesAreRoundedToTwoDecimals) {
  // Rounding of the exact binary value, halves to even, as decimal text shows it.
  const std::pair<double, double> cases[] = {
      {2.675, 2.67},                            // stored as 2.67499999...
      {0.125, 0.12},                            // an exact half: to even
      {0.375, 0.38},          {1.005, 1.0},     // stored as 1.00499999...
      {187.33333333, 187.33}, {-0.005, -0.01},  // stored as -0.005000000000000000104...
  };
  // Compared exactly, so the result must be the very double that the two-decimal literal denotes,
  // not merely something close to it.
  for (const auto& [value, rounded] : cases) EXPECT_EQ(round_two_decimals(value), rounded) << value;

  // 601 columns over 187.654321 s: column 300 stands for 93.8271605 s.
  const SegmentBounds segment = segment_of_handles({300, 600}, 601, 187.654321);
  EXPECT_EQ(segment.start_s, 93.83);
  EXPECT_EQ(segment.end_s, 187.65);
}

// The first argument wins whenever it is set, and the second is only a fallback: 30 s gives 30 *
// 600 / 120 = 150. A zero duration yields no column even when both positions are known.
TEST(WavePlayhead, PlayingPositionThenResumePositionThenNone) {
  EXPECT_EQ(playhead_column(60.0, 30.0, 601, 120.0), 300);
  EXPECT_EQ(playhead_column(std::nullopt, 30.0, 601, 120.0), 150);
  EXPECT_EQ(playhead_column(std::nullopt, std::nullopt, 601, 120.0), std::nullopt);
  EXPECT_EQ(playhead_column(60.0, 30.0, 601, 0.0), std::nullopt);
}

// The end is settled first: one that is not after the start becomes start + 5. The resume position
// is then accepted only if start <= resume < end, which is why 43.0 counts for a segment given as
// 40 to 10.
TEST(PreviewSpan, EndAndResumeRules) {
  const struct {
    const char* name;
    SegmentBounds segment;
    std::optional<double> resume;
    double start;
    double end;
  } cases[] = {
      {"the segment as set", {12.5, 30.0}, std::nullopt, 12.5, 30.0},
      {"resume inside", {12.5, 30.0}, 20.25, 20.25, 30.0},
      {"resume at the start", {12.5, 30.0}, 12.5, 12.5, 30.0},
      {"resume at the end is outside", {12.5, 30.0}, 30.0, 12.5, 30.0},
      {"resume before the segment", {12.5, 30.0}, 3.0, 12.5, 30.0},
      {"end not after the start: 5 s", {40.0, 40.0}, std::nullopt, 40.0, 45.0},
      {"end before the start: 5 s, resume inside those", {40.0, 10.0}, 43.0, 43.0, 45.0},
  };
  for (const auto& c : cases) {
    const PlaySpan span = play_span(c.segment, c.resume);
    EXPECT_EQ(span.start, c.start) << c.name;
    EXPECT_EQ(span.end, c.end) << c.name;
  }
}

// The text has the fewest digits that still read back as the same double, never uses an exponent,
// and keeps ".0" on whole numbers.
TEST(PreviewCommand, ShortestDecimalsWithAFractionalPart) {
  const std::pair<double, const char*> cases[] = {
      {12.5, "12.5"},
      {60.0, "60.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {7.5 - 1e-15, "7.499999999999999"},
      {1e-05, "0.00001"},
      {1e16, "10000000000000000.0"},
      {187.65, "187.65"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(decimal_seconds(seconds), text) << seconds;
  // Every text reads back as the same number.
  for (double value : {0.1 + 0.2, 93.82716049382717, 5.0e-7, 123456.789}) {
    // Exact equality is intended: 0.1 + 0.2 differs from 0.3 only in its last bits, so dropping a
    // digit would fail here.
    EXPECT_EQ(std::stod(decimal_seconds(value)), value);
  }
}

TEST(PreviewCommand, ArgumentsInOrderWithTheSongAsChosen) {
  // The value after -t is a length, not an end time: 20.0 - 12.5 = 7.5. The path stays a single
  // element with its spaces and shell characters untouched. The outer parentheses around the
  // expected vector keep the macro from splitting its braced list at the commas.
  EXPECT_EQ(ffplay_args("/usr/bin/ffplay", {12.5, 20.0}, "/music/my song; $(x).mp3"),
            (std::vector<std::string>{"/usr/bin/ffplay", "-ss", "12.5", "-t", "7.5", "-autoexit", "-nodisp",
                                      "-loglevel", "quiet", "/music/my song; $(x).mp3"}));
  EXPECT_EQ(ffplay_args("ffplay", {0.0, 60.0}, "a.wav")[2], "0.0");
  EXPECT_EQ(ffplay_args("ffplay", {0.0, 60.0}, "a.wav")[4], "60.0");
}

TEST(TimeTags, BesideTheirHandlesNeverOverlappingNorLeavingTheArea) {
  struct Case {
    const char* name;
    HandleColumns handles;
    std::array<int, 2> widths;
    int area;
    TagPlace start, end;
  };
  // Tags stand 4 columns from their handle. Inside, the start tag begins at 60 + 4 = 64 and the
  // end tag at 240 - 4 - 30 = 206; outside, they begin at 100 - 4 - 30 = 66 and 106 + 4 = 110. The
  // end tag drops to row 1 when the two would overlap, as with handles 0 and 20, where the start
  // tag covers 4 to 34 and the end tag begins at 24. In the narrow case the end tag would begin at
  // 40 - 4 - 60 = -24 and is held at 0.
  const Case cases[] = {
      {"wide segment: inside, each beside its handle", {60, 240}, {30, 30}, 300, {64, 0}, {206, 0}},
      {"whole song: inside at both edges", {0, 299}, {30, 30}, 300, {4, 0}, {265, 0}},
      {"short segment: outside, each beside its handle", {100, 106}, {30, 30}, 300, {66, 0}, {110, 0}},
      {"short segment at the start: two rows, the end outside", {0, 20}, {30, 30}, 300, {4, 0}, {24, 1}},
      {"short segment at the end: two rows, the start outside",
       {280, 299},
       {30, 30},
       300,
       {246, 0},
       {265, 1}},
      {"near the start with room: start inside, end outside", {0, 40}, {30, 30}, 300, {4, 0}, {44, 0}},
      {"near the end with room: start outside, end inside", {260, 299}, {30, 30}, 300, {226, 0}, {265, 0}},
      {"start near the right edge: its tag stays in view", {290, 299}, {30, 30}, 300, {256, 0}, {265, 1}},
      {"long labels on a narrow area: two rows", {10, 40}, {60, 60}, 100, {14, 0}, {0, 1}},
  };
  for (const auto& c : cases) {
    const auto places = place_time_tags(c.handles, c.widths, c.area);
    EXPECT_EQ(places[0], c.start) << c.name << ": start at " << places[0].left << " row " << places[0].row;
    EXPECT_EQ(places[1], c.end) << c.name << ": end at " << places[1].left << " row " << places[1].row;
    // These checks hold for any case, so a new row with a mistaken expectation still cannot accept
    // a tag outside the area or an overlap.
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_GE(places[i].left, 0) << c.name;
      EXPECT_LE(places[i].left + c.widths[i], c.area) << c.name;
    }
    const bool same_row = places[0].row == places[1].row;
    const bool apart =
        places[0].left + c.widths[0] <= places[1].left || places[1].left + c.widths[1] <= places[0].left;
    EXPECT_TRUE(!same_row || apart) << c.name << ": overlap";
  }
}

// The time is turned into a column and then obeys the same limits as a drag: 9.0 s is column 90,
// but an end at 50 stops the start at 45. Times outside the song land on the first or last column.
TEST(HandleAtTime, MovesToTheTimesColumnAndKeepsTheGap) {
  // 101 columns over 10 s: a column every 0.1 s.
  EXPECT_EQ(handle_at_time({0, 100}, WaveHandle::start, 2.5, 101, 10.0), (HandleColumns{25, 100}));
  EXPECT_EQ(handle_at_time({0, 100}, WaveHandle::end, 7.0, 101, 10.0), (HandleColumns{0, 70}));
  EXPECT_EQ(handle_at_time({0, 50}, WaveHandle::start, 9.0, 101, 10.0), (HandleColumns{45, 50}));
  EXPECT_EQ(handle_at_time({40, 100}, WaveHandle::end, 1.0, 101, 10.0), (HandleColumns{40, 45}));
  EXPECT_EQ(handle_at_time({0, 100}, WaveHandle::end, 99.0, 101, 10.0), (HandleColumns{0, 100}));
  EXPECT_EQ(handle_at_time({20, 100}, WaveHandle::start, -3.0, 101, 10.0), (HandleColumns{0, 100}));
}

// Ticks thin out by powers of two until they stand kMinTickSpacing apart: a
// 6-minute song at 128 BPM on 760 columns has a beat every 0.99 columns and a
// bar every 3.95.
TEST(GridTicks, StrideKeepsTicksApart) {
  const struct {
    double spacing;
    int min_spacing;
    int stride;
  } cases[] = {
      {10.0, 4, 1}, {4.0, 4, 1},  {3.99, 4, 2}, {2.0, 4, 2},
      {1.1, 4, 4},  {0.3, 4, 16}, {0.0, 4, 1},  // one tick or none: nothing to thin
      {-1.0, 4, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tick_stride(c.spacing, c.min_spacing), c.stride) << c.spacing;
  }
  const double beats = mean_column_spacing(test::regular_beats(768, 60.0 / 128.0), 760, 360.0);
  EXPECT_NEAR(beats, 759.0 / 360.0 * 60.0 / 128.0, 1e-9);
  // The default minimum applies here. Two beats span about 1.98 columns and four about 3.95, so
  // these two expectations hold only while that default lies between those values.
  EXPECT_EQ(tick_stride(beats), 4) << "beats a column apart are not drawn one by one";
  EXPECT_EQ(tick_stride(4 * beats), 1) << "bars four columns apart all are";
}

TEST(GridTicks, SpacingColumnsAndTheNearestBeat) {
  // 11 columns over 10 s: a column per second.
  EXPECT_DOUBLE_EQ(mean_column_spacing({1.0, 3.0, 7.0}, 11, 10.0), 3.0);
  EXPECT_EQ(mean_column_spacing({1.0}, 11, 10.0), 0.0);
  EXPECT_EQ(mean_column_spacing({1.0, 2.0}, 11, 0.0), 0.0);

  const struct {
    std::vector<double> times;
    int stride;
    std::vector<int> columns;
  } ticks[] = {
      {{0.0, 1.5, 2.0, 9.99, 10.0}, 1, {0, 1, 2, 9, 10}},
      {{0.0, 1.0, 2.0, 3.0, 4.0}, 2, {0, 2, 4}},
      {{0.0, 1.0, 2.0}, 0, {0, 1, 2}},
      // Less than a column outside the song truncates onto it; further out is not drawn.
      {{-2.0, -0.5, 5.0, 10.5, 12.0}, 1, {0, 5, 10}},
  };
  // The stride selects by position in the list, keeping entries 0, 2 and 4 for a stride of 2. A
  // stride of 0 behaves like 1.
  for (const auto& c : ticks) EXPECT_EQ(tick_columns(c.times, 11, 10.0, c.stride), c.columns);

  const std::vector<double> beats{1.0, 2.0, 4.0};
  const struct {
    double t;
    std::optional<std::size_t> index;
  } nearest[] = {{-3.0, 0}, {1.0, 0}, {1.5, 0}, {1.51, 1}, {3.0, 1}, {3.01, 2}, {99.0, 2}};
  // Ties go to the earlier beat, unlike the handles: 1.5 lies halfway between 1.0 and 2.0 and
  // gives index 0. Times beyond either end give the first or last beat.
  for (const auto& c : nearest) EXPECT_EQ(nearest_index(beats, c.t), c.index) << c.t;
  EXPECT_EQ(nearest_index({}, 1.0), std::nullopt);
}

}  // namespace
}  // namespace kestrun

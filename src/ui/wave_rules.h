#pragma once

// The waveform's arithmetic and the segment preview's command line: columns
// and times, peaks, the two handles, the playhead, the time labels and the
// ffplay arguments. Plain functions, no widgets.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/job_host.h"

namespace kestrun {

// The song is decoded for the overview at this rate, in one channel: the
// waveform needs only one peak per pixel column.
inline constexpr int kWaveSampleRate = 8000;  // Hz
// The waveform never has fewer columns than this, whatever the canvas's width.
inline constexpr int kMinWaveWidth = 200;
// The handles stay at least this many columns apart.
inline constexpr int kMinHandleGap = 5;
// The drawing's height and middle line, whatever the canvas's actual height.
inline constexpr int kWaveHeight = 80;  // pixels
inline constexpr int kWaveMiddle = 40;  // pixels
// A preview whose end is not after its start plays this long.
inline constexpr double kDefaultPreviewLength = 5.0;  // seconds
// The playhead moves this often while a preview plays.
inline constexpr int kPlayheadPeriodMs = 50;

// Columns of a canvas `canvas_width` pixels wide: at least kMinWaveWidth.
int wave_width(int canvas_width);

// One peak per column, `width` columns: column x covers the samples from
// x·s up to (x + 1)·s, s = max(1, floor(N / width)); its peak is the largest
// absolute sample there (0 when the range is empty). The peaks are then
// divided by the largest one, so they lie in [0, 1]; silence gives all 0.
// Samples after width·s are not shown.
std::vector<double> column_peaks(const std::vector<float>& samples, int width);

// The time that column x of n stands for: x / max(1, n − 1) × duration, so
// column 0 is the song's start and column n − 1 its end.
double column_time(int x, std::size_t n, double duration);

// The column of time t: t / duration × (n − 1), truncated toward zero;
// none for a duration of 0.
std::optional<int> time_column(double t, std::size_t n, double duration);

// "{minutes}:{seconds:02}", both truncated: 59.9 s -> "0:59", 61.5 s -> "1:01".
std::string time_label(double seconds);

// Beat, bar and cut ticks stay at least this many columns apart; closer
// ones are thinned out.
inline constexpr int kMinTickSpacing = 3;  // pixels

// How many ticks of a regular series, `spacing` columns apart, to advance from
// one drawn tick to the next: the smallest power of two that puts the drawn
// ticks at least `min_spacing` columns apart (1 when they are already).
int tick_stride(double spacing, int min_spacing = kMinTickSpacing);

// The mean distance in columns between consecutive `times` of a waveform of n
// columns over `duration` seconds; 0 with fewer than two times.
double mean_column_spacing(const std::vector<double>& times, std::size_t n, double duration);

// The columns of every `stride`-th time, from the first, that fall on the
// waveform; `stride` 0 counts as 1.
std::vector<int> tick_columns(const std::vector<double>& times, std::size_t n, double duration,
                              int stride = 1);

// The index of the time nearest to t in the ascending `times` (the earlier of
// two equally near); none when there are no times.
std::optional<std::size_t> nearest_index(const std::vector<double>& times, double t);

// The handle columns: [0] the segment's start, [1] its end.
using HandleColumns = std::array<int, 2>;
enum class WaveHandle { start = 0, end = 1 };

// The handle a press at column x moves: the nearer one, the end handle when
// both are equally far.
WaveHandle choose_handle(int x, const HandleColumns& handles);

// The handles after dragging `which` to column x of n: x is clamped to the
// waveform, and the moved handle stops kMinHandleGap columns short of the
// other one.
HandleColumns drag_handle(const HandleColumns& handles, WaveHandle which, int x, std::size_t n);

// Where a handle's time tag stands: its left edge and its row (0 at the top,
// 1 under it).
struct TagPlace {
  int left = 0;
  int row = 0;
  bool operator==(const TagPlace&) const = default;
};
// Pixels between a handle and its tag, and between two tags.
inline constexpr int kTagGap = 4;

// The tags of the start and end handles, `widths` pixels wide, on an area
// `area_width` wide: beside their handles inside the segment; outside it,
// each beside its own handle, when inside they would overlap; one inside and
// one outside near an edge of the area; and when none of that fits, on two
// rows (the end's tag on the second), each outside where it fits there, else
// inside and kept within the area.
std::array<TagPlace, 2> place_time_tags(const HandleColumns& handles, std::array<int, 2> widths,
                                        int area_width);

// The handles after a time typed for one of them: its column, kept within
// the waveform and kMinHandleGap columns from the other handle.
HandleColumns handle_at_time(const HandleColumns& handles, WaveHandle which, double t, std::size_t n,
                             double duration);

// `value` rounded to two decimals, as its exact binary value rounds (halves
// of that exact value to even): 2.675 -> 2.67, 0.125 -> 0.12.
double round_two_decimals(double value);

// The segment the handles select, each bound rounded to two decimals.
SegmentBounds segment_of_handles(const HandleColumns& handles, std::size_t n, double duration);

// The playhead's column: at the playing position while a player runs and a
// position is known, else at the resume position when one is set, else none
// (and none for a duration of 0).
std::optional<int> playhead_column(std::optional<double> playing_position, std::optional<double> resume_at,
                                   std::size_t n, double duration);

// What a Play starts: the position in the song and the segment's end.
struct PlaySpan {
  double start = 0.0;  // seconds
  double end = 0.0;    // seconds
};

// The stretch a Play plays for `segment`: an end not after the start becomes
// start + kDefaultPreviewLength; the preview starts at `resume_at` when that
// lies in [start, end), else at the segment's start.
PlaySpan play_span(SegmentBounds segment, std::optional<double> resume_at);

// Seconds as the shortest decimal text that reads back as the same double,
// never in exponent form and always with a fractional part: 12.5 -> "12.5",
// 60 -> "60.0", 1e-05 -> "0.00001".
std::string decimal_seconds(double seconds);

// The preview player's command line: `ffplay` -ss START -t LENGTH -autoexit
// -nodisp -loglevel quiet `song`.
std::vector<std::string> ffplay_args(const std::string& ffplay, const PlaySpan& span,
                                     const std::string& song);

}  // namespace kestrun

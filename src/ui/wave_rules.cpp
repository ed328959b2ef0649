/*
 * Converts between song times and pixel columns and derives from them the peaks, ticks, handles,
 * tags and preview arguments. No function keeps state; each gets the column count n and the
 * duration it needs, and callers must pass the same pair for results to line up. The main path
 * runs from a time through time_column to a column, through drag_handle to a legal pair of
 * handles, and through column_time back to the rounded seconds of a segment. Results that have no
 * sensible column are returned as none.
 */
#include "ui/wave_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>

#include <fmt/format.h>

namespace kestrun {

namespace {

// Fraction of the way through the song, as a column of n; none when it is
// not a number a column can hold.
std::optional<int> column_of_fraction(double fraction, std::size_t n) {
  const double column = std::trunc(fraction * (static_cast<double>(n) - 1.0));
  // Converting NaN, an infinity or a value beyond int's range to int is undefined, so these are
  // turned away before the cast.
  if (!std::isfinite(column) || std::abs(column) > 1e9) return std::nullopt;
  return static_cast<int>(column);
}

}  // namespace

int wave_width(int canvas_width) { return std::max(kMinWaveWidth, canvas_width); }

std::vector<double> column_peaks(const std::vector<float>& samples, int width) {
  const std::size_t columns = static_cast<std::size_t>(std::max(width, 0));
  const std::size_t total = samples.size();
  // Ten samples over 4 columns give 2 each, leaving the last two samples out; 3 samples over 5
  // columns give 1 each, and the last two columns stay empty with a peak of 0.
  const std::size_t per_column = columns > 0 ? std::max<std::size_t>(1, total / columns) : 1;
  std::vector<double> peaks(columns, 0.0);
  double largest = 0.0;
  for (std::size_t x = 0; x < columns; ++x) {
    const std::size_t begin = std::min(total, x * per_column);
    const std::size_t end = std::min(total, (x + 1) * per_column);
    double peak = 0.0;
    for (std::size_t i = begin; i < end; ++i)
      peak = std::max(peak, std::abs(static_cast<double>(samples[i])));
    peaks[x] = peak;
    largest = std::max(largest, peak);
  }
  for (double& peak : peaks) peak = largest > 0.0 ? peak / largest : 0.0;
  return peaks;
}

double column_time(int x, std::size_t n, double duration) {
  // The lower limit of 1 prevents a division by zero for one column and a negative divisor for
  // none.
  const double last = std::max(1.0, static_cast<double>(n) - 1.0);
  return x / last * duration;
}

std::optional<int> time_column(double t, std::size_t n, double duration) {
  if (duration == 0.0) return std::nullopt;
  return column_of_fraction(t / duration, n);
}

std::string time_label(double seconds) {
  const double minutes = std::floor(seconds / 60.0);
  const double rest = std::trunc(std::fmod(seconds, 60.0));
  return fmt::format("{}:{:02d}", static_cast<long long>(minutes), static_cast<int>(rest));
}

int tick_stride(double spacing, int min_spacing) {
  int stride = 1;
  // Written as a negation so that NaN also ends here. A spacing of 0 means that none is known, and
  // doubling would never widen it.
  if (!(spacing > 0.0)) return stride;
  // Never past a stride that puts one tick on the whole of any waveform.
  while (spacing * stride < min_spacing && stride < (1 << 24)) stride *= 2;
  return stride;
}

double mean_column_spacing(const std::vector<double>& times, std::size_t n, double duration) {
  if (times.size() < 2 || duration <= 0.0 || n < 2) return 0.0;
  // The gaps between consecutive times add up to last minus first, so only the two ends are read;
  // the times must be ascending.
  const double span = (times.back() - times.front()) / duration * (static_cast<double>(n) - 1.0);
  return span / static_cast<double>(times.size() - 1);
}

std::vector<int> tick_columns(const std::vector<double>& times, std::size_t n, double duration, int stride) {
  const std::size_t step = static_cast<std::size_t>(std::max(1, stride));
  const int last = static_cast<int>(n) - 1;
  std::vector<int> columns;
  // Thinning counts positions in `times`, before columns off the waveform are dropped, so those do
  // not shift which ticks remain.
  for (std::size_t i = 0; i < times.size(); i += step) {
    const auto column = time_column(times[i], n, duration);
    if (column && *column >= 0 && *column <= last) columns.push_back(*column);
  }
  return columns;
}

std::optional<std::size_t> nearest_index(const std::vector<double>& times, double t) {
  if (times.empty()) return std::nullopt;
  // Finds the first time not before t; the two checks below handle a t at or outside the ends, so
  // that both neighbours exist afterwards. For times 1, 2, 4 and t = 3 the distances are equal and
  // index 1 wins.
  const auto after = std::lower_bound(times.begin(), times.end(), t);
  if (after == times.begin()) return 0;
  if (after == times.end()) return times.size() - 1;
  const auto before = std::prev(after);
  const auto index = static_cast<std::size_t>(after - times.begin());
  return t - *before <= *after - t ? index - 1 : index;
}

WaveHandle choose_handle(int x, const HandleColumns& handles) {
  return std::abs(x - handles[0]) < std::abs(x - handles[1]) ? WaveHandle::start : WaveHandle::end;
}

HandleColumns drag_handle(const HandleColumns& handles, WaveHandle which, int x, std::size_t n) {
  const int last = std::max(0, static_cast<int>(n) - 1);
  const int column = std::clamp(x, 0, last);
  HandleColumns moved = handles;
  if (which == WaveHandle::start) {
    // The gap is applied after the clamp and so has the last word: with handles 50 and 100,
    // dragging the start to 98 leaves it at 95.
    moved[0] = std::min(column, handles[1] - kMinHandleGap);
  } else {
    moved[1] = std::max(column, handles[0] + kMinHandleGap);
  }
  return moved;
}

std::array<TagPlace, 2> place_time_tags(const HandleColumns& handles, std::array<int, 2> widths,
                                        int area_width) {
  const auto [x_start, x_end] = handles;
  // Left edges beside each handle: [0] inside the segment, [1] outside it.
  const std::array<int, 2> start_at{x_start + kTagGap, x_start - kTagGap - widths[0]};
  const std::array<int, 2> end_at{x_end - kTagGap - widths[1], x_end + kTagGap};
  const auto fits = [area_width](int left, int width) { return left >= 0 && left + width <= area_width; };
  const auto apart = [&](int start_left, int end_left) {
    return start_left + widths[0] + kTagGap <= end_left;
  };
  // Pairs of indexes into start_at and end_at in order of preference; the first where both tags
  // fit and stay apart wins. Handles at 0 and 30 with tags 40 wide fail all four, so the start's
  // tag goes to 4 on row 0 and the end's to 34 on row 1.
  for (const auto& [s, e] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{0, 1}, std::pair{1, 0}}) {
    if (fits(start_at[s], widths[0]) && fits(end_at[e], widths[1]) && apart(start_at[s], end_at[e])) {
      return {TagPlace{start_at[s], 0}, TagPlace{end_at[e], 0}};
    }
  }
  // Two rows: each tag outside the segment where it fits there, else inside
  // and kept within the area.
  const auto place = [&](const std::array<int, 2>& at, int width) {
    if (fits(at[1], width)) return at[1];
    // A tag wider than the area would put the upper limit below 0, which std::clamp does not
    // allow, hence the max.
    return std::clamp(at[0], 0, std::max(0, area_width - width));
  };
  return {TagPlace{place(start_at, widths[0]), 0}, TagPlace{place(end_at, widths[1]), 1}};
}

HandleColumns handle_at_time(const HandleColumns& handles, WaveHandle which, double t, std::size_t n,
                             double duration) {
  // Negative times count as 0, and so does a time that has no column; drag_handle then brings a
  // column past the end back onto the waveform.
  const int column = time_column(std::max(0.0, t), n, duration).value_or(0);
  return drag_handle(handles, which, column, n);
}

double round_two_decimals(double value) {
  if (!std::isfinite(value)) return value;
  // Fixed notation with two decimals rounds the exact binary value, halves to even.
  char text[400];
  // The buffer holds the longest result: a sign, 309 digits, the point and two decimals.
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  double rounded = value;
  std::from_chars(text, written.ptr, rounded);
  return rounded;
}

SegmentBounds segment_of_handles(const HandleColumns& handles, std::size_t n, double duration) {
  // Column 100 of 200 over 60 seconds is 30.1507..., stored as 30.15.
  return {round_two_decimals(column_time(handles[0], n, duration)),
          round_two_decimals(column_time(handles[1], n, duration))};
}

std::optional<int> playhead_column(std::optional<double> playing_position, std::optional<double> resume_at,
                                   std::size_t n, double duration) {
  // A known playing position decides alone: if it has no column the result is none, without
  // falling back to the resume position.
  if (playing_position) return time_column(*playing_position, n, duration);
  if (resume_at) return time_column(*resume_at, n, duration);
  return std::nullopt;
}

PlaySpan play_span(SegmentBounds segment, std::optional<double> resume_at) {
  PlaySpan span{segment.start_s, segment.end_s};
  // The end is repaired before the resume position is tested against it: a segment from 10 to 10
  // becomes 10 to 15, so resuming at 12 is accepted.
  if (span.end <= span.start) span.end = span.start + kDefaultPreviewLength;
  if (resume_at && segment.start_s <= *resume_at && *resume_at < span.end) span.start = *resume_at;
  return span;
}

std::string decimal_seconds(double seconds) {
  // Shortest round-trip digits in positional notation; the largest double
  // needs 309 digits before the point.
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
  std::string result(text, written.ptr);
  // Whole numbers come out without a point; infinities and NaN are left as their plain words.
  if (std::isfinite(seconds) && result.find('.') == std::string::npos) result += ".0";
  return result;
}

std::vector<std::string> ffplay_args(const std::string& ffplay, const PlaySpan& span,
                                     const std::string& song) {
  // The -t option takes a length, not an end position, so a span from 12 to 15 is passed as 12.0
  // and 3.0.
  return {ffplay,
          "-ss",
          decimal_seconds(span.start),
          "-t",
          decimal_seconds(span.end - span.start),
          "-autoexit",
          "-nodisp",
          "-loglevel",
          "quiet",
          song};
}

}  // namespace kestrun

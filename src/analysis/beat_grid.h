#pragma once

// Tempo and the equidistant beat grid fitted to detected beats.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrun {

// Median; the mean of the two middle values for an even count. 0.0 when empty.
double median_of(std::vector<double> values);

// Differences between consecutive values.
std::vector<double> consecutive_differences(const std::vector<double>& times);

// 60 / median beat interval, or 120.0 with fewer than two beats.
double tempo_bpm(const std::vector<double>& beat_times);

struct GridFit {
  double period_s = 0.0;  // fitted_period of the beats
  double phase_s = 0.0;   // the best of 80 candidate phases
  double error_s = 0.0;   // median distance of the beats to the grid
  bool accepted = false;  // error within 15 % of the period
  // When accepted, the grid to the end of the audio. Where the song's last
  // beats leave it (ending_departure), the detected beats `ending` stand in
  // for the grid's beats after the last beat that keeps to it, and the grid
  // resumes more than half a period after the last of them.
  std::vector<double> grid;
  std::vector<double> ending;  // those detected beats; empty when the grid holds to the end
};

// Beat number of each beat, 0 for the first: every interval counts as many
// beats as it holds whole `unit`s, rounded, and at least one, so that a
// missed beat counts as two.
std::vector<long long> beat_numbers(const std::vector<double>& beat_times, double unit_s);

// The period of a grid through the beats: the median slope of the beat
// times against their beat numbers (numbered in units of `unit_s`, the
// median interval) between each beat and the one half the beats later.
// Unlike the median interval, which inherits the tracker's frame step, it
// does not drift over a long song; unlike a least-squares slope, an intro or
// an ending at another tempo (up to about a quarter of the beats), such as an
// ending that slows down, does not tilt it. A part at another tempo in the
// middle lies within most of those spans and does. unit_s for fewer than two
// beats.
double fitted_period(const std::vector<double>& beat_times, double unit_s);

// Where the last beats leave a grid of `period_s` from `phase_s` for good,
// as in an ending that slows down or speeds up: the index of the first
// detected beat after the last bar of four beats that keep to the grid
// (within 15 % of the period each), when the four beats after it drift
// steadily away from it, each one beat further and further off in the same
// direction, at intervals that change by no more than 15 % of the period
// from one beat to the next. Stray detections at the end, such as a few
// beats off in a fade-out, drift no such way and leave the grid as it is.
std::optional<std::size_t> ending_departure(const std::vector<double>& beat_times, double phase_s,
                                            double period_s);

struct GridPhase {
  double phase_s = 0.0;
  double error_s = 1000000000.0;  // median distance of the beats to the grid
};

// The best of 80 candidate phases k * period / 80 (k = 0 ... 79, an earlier
// one kept on a tie) for a grid of `period_s` through the beats; phase 0 with
// the error 1e9 s when there are no beats.
GridPhase best_grid_phase(const std::vector<double>& beat_times, double period_s);

// Fits the grid; absent with fewer than four beats or a median interval of
// 0.05 s or less.
std::optional<GridFit> fit_beat_grid(const std::vector<double>& beat_times, double analysed_duration_s);

// The line logged for a fit: the grid line, or the "too irregular" line.
std::string grid_log_line(const GridFit& fit, std::size_t detected_beat_count);

// The line logged after the grid line when the ending left the grid.
std::optional<std::string> grid_ending_log_line(const GridFit& fit);

}  // namespace kestrun

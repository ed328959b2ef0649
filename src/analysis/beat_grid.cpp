#include "analysis/beat_grid.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestrun {

double median_of(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

std::vector<double> consecutive_differences(const std::vector<double>& times) {
  std::vector<double> diffs;
  for (std::size_t i = 1; i < times.size(); ++i) diffs.push_back(times[i] - times[i - 1]);
  return diffs;
}

double tempo_bpm(const std::vector<double>& beat_times) {
  if (beat_times.size() < 2) return 120.0;
  return 60.0 / median_of(consecutive_differences(beat_times));
}

namespace {

// A grid fits when the beats lie within this share of the period of it.
constexpr double kGridTolerance = 0.15;
// Beats of a bar, the run that shows the beats keeping to the grid or leaving it.
constexpr std::size_t kBarBeats = 4;

// Median distance from each beat to its nearest point of the grid phase + j * period.
double grid_error(const std::vector<double>& beats, double phase, double period) {
  const auto count = static_cast<long long>(std::trunc((beats.back() - phase) / period)) + 2;
  const auto grid_point = [&](long long j) { return phase + static_cast<double>(j) * period; };
  std::vector<double> distances;
  distances.reserve(beats.size());
  for (double beat : beats) {
    // The nearest grid point is next to the rounded position; its neighbours
    // are checked too, so rounding in the division cannot pick the wrong one.
    const long long guess = std::clamp(std::llround((beat - phase) / period), 0LL, count - 1);
    double nearest = std::abs(beat - grid_point(0));
    for (long long j = std::max(0LL, guess - 1); j <= std::min(count - 1, guess + 1); ++j) {
      nearest = std::min(nearest, std::abs(beat - grid_point(j)));
    }
    distances.push_back(nearest);
  }
  return median_of(std::move(distances));
}

}  // namespace

std::vector<long long> beat_numbers(const std::vector<double>& beat_times, double unit_s) {
  std::vector<long long> numbers;
  numbers.reserve(beat_times.size());
  long long number = 0;
  for (std::size_t i = 0; i < beat_times.size(); ++i) {
    if (i > 0) number += std::max(1LL, std::llround((beat_times[i] - beat_times[i - 1]) / unit_s));
    numbers.push_back(number);
  }
  return numbers;
}

double fitted_period(const std::vector<double>& beat_times, double unit_s) {
  // Each slope is taken of what is left after unit_s per beat number, so that
  // beats exactly unit_s apart give unit_s itself, without rounding.
  if (beat_times.size() < 2) return unit_s;
  const std::vector<long long> numbers = beat_numbers(beat_times, unit_s);
  const auto residual = [&](std::size_t i) {
    return (beat_times[i] - beat_times[0]) - static_cast<double>(numbers[i]) * unit_s;
  };
  const std::size_t span = beat_times.size() / 2;
  std::vector<double> slopes;
  for (std::size_t i = 0; i + span < beat_times.size(); ++i) {
    slopes.push_back((residual(i + span) - residual(i)) /
                     static_cast<double>(numbers[i + span] - numbers[i]));
  }
  return unit_s + median_of(std::move(slopes));
}

std::optional<std::size_t> ending_departure(const std::vector<double>& beat_times, double phase_s,
                                            double period_s) {
  if (!(period_s > 0.0)) return std::nullopt;
  const double tolerance = kGridTolerance * period_s;
  const auto grid_beat = [&](double t) { return phase_s + std::round((t - phase_s) / period_s) * period_s; };
  std::optional<std::size_t> last_held;
  std::size_t run = 0;
  for (std::size_t i = 0; i < beat_times.size(); ++i) {
    run = std::abs(beat_times[i] - grid_beat(beat_times[i])) <= tolerance ? run + 1 : 0;
    if (run >= kBarBeats) last_held = i;
  }
  if (!last_held || *last_held < 1 || beat_times.size() - (*last_held + 1) < kBarBeats) return std::nullopt;
  const std::size_t held = *last_held;
  // Each later beat counted one beat on from the last grid beat kept.
  const double anchor = grid_beat(beat_times[held]);
  double drift = beat_times[held] - anchor;
  double interval = beat_times[held] - beat_times[held - 1];
  const double direction = beat_times[held + 1] > anchor + period_s ? 1.0 : -1.0;
  for (std::size_t k = 1; k <= kBarBeats; ++k) {
    const double next_drift = beat_times[held + k] - (anchor + static_cast<double>(k) * period_s);
    const double next_interval = beat_times[held + k] - beat_times[held + k - 1];
    const double step = next_drift - drift;
    if (!(step * direction > 0.0) || std::abs(next_interval - interval) > tolerance) return std::nullopt;
    drift = next_drift;
    interval = next_interval;
  }
  return held + 1;
}

GridPhase best_grid_phase(const std::vector<double>& beat_times, double period_s) {
  GridPhase best;
  if (beat_times.empty() || !(period_s > 0.0)) return best;
  constexpr int kPhases = 80;
  for (int k = 0; k < kPhases; ++k) {
    const double phase = k * period_s / kPhases;
    const double error = grid_error(beat_times, phase, period_s);
    if (error < best.error_s) {
      best.error_s = error;
      best.phase_s = phase;
    }
  }
  return best;
}

std::optional<GridFit> fit_beat_grid(const std::vector<double>& beat_times, double analysed_duration_s) {
  if (beat_times.size() < 4) return std::nullopt;
  const double median_interval = median_of(consecutive_differences(beat_times));
  if (!(median_interval > 0.05)) return std::nullopt;
  GridFit fit;
  fit.period_s = fitted_period(beat_times, median_interval);

  const GridPhase best = best_grid_phase(beat_times, fit.period_s);
  fit.phase_s = best.phase_s;
  fit.error_s = best.error_s;

  fit.accepted = fit.error_s <= kGridTolerance * fit.period_s;
  if (!fit.accepted) return fit;
  const auto n = static_cast<long long>(std::trunc((analysed_duration_s - fit.phase_s) / fit.period_s)) + 1;
  const auto grid_beat = [&](long long i) { return fit.phase_s + static_cast<double>(i) * fit.period_s; };
  const std::optional<std::size_t> departure = ending_departure(beat_times, fit.phase_s, fit.period_s);
  // The grid runs up to the grid beat of the last beat that keeps to it (to
  // the end when the ending holds), the detected beats after it follow, and
  // the grid resumes where it lies clear of them.
  const long long held =
      departure ? std::llround((beat_times[*departure - 1] - fit.phase_s) / fit.period_s) : n - 1;
  if (departure) {
    for (std::size_t i = *departure; i < beat_times.size(); ++i) {
      const double beat = beat_times[i];
      if (beat > grid_beat(held) && beat <= analysed_duration_s) fit.ending.push_back(beat);
    }
  }
  for (long long i = 0; i <= held && i < n; ++i) fit.grid.push_back(grid_beat(i));
  fit.grid.insert(fit.grid.end(), fit.ending.begin(), fit.ending.end());
  for (long long i = std::max(0LL, held + 1); i < n; ++i) {
    if (fit.ending.empty() || grid_beat(i) > fit.ending.back() + fit.period_s / 2)
      fit.grid.push_back(grid_beat(i));
  }
  return fit;
}

std::string grid_log_line(const GridFit& fit, std::size_t detected_beat_count) {
  if (fit.accepted) {
    return fmt::format(
        "Beat grid: {} equidistant beats @ {:.0f}ms ({:.1f} BPM), phase {:.0f}ms, fit {:.0f}ms",
        fit.grid.size() - fit.ending.size(), fit.period_s * 1000, 60.0 / fit.period_s, fit.phase_s * 1000,
        fit.error_s * 1000);
  }
  return fmt::format("Beats too irregular for a grid (fit {:.0f}ms > tol) — using {} detected beats",
                     fit.error_s * 1000, detected_beat_count);
}

std::optional<std::string> grid_ending_log_line(const GridFit& fit) {
  if (fit.ending.empty()) return std::nullopt;
  return fmt::format(
      "Beat grid set aside from {:.1f}s to {:.1f}s, where the beats leave it — using the {} "
      "detected beats there",
      fit.ending.front(), fit.ending.back(), fit.ending.size());
}

}  // namespace kestrun

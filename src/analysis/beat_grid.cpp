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

std::optional<GridFit> fit_beat_grid(const std::vector<double>& beat_times, double analysed_duration_s) {
  if (beat_times.size() < 4) return std::nullopt;
  const double median_interval = median_of(consecutive_differences(beat_times));
  if (!(median_interval > 0.05)) return std::nullopt;
  GridFit fit;
  fit.period_s = fitted_period(beat_times, median_interval);

  constexpr int kPhases = 80;
  fit.phase_s = 0.0;
  fit.error_s = 1000000000.0;
  for (int k = 0; k < kPhases; ++k) {
    const double phase = k * fit.period_s / kPhases;
    const double error = grid_error(beat_times, phase, fit.period_s);
    if (error < fit.error_s) {
      fit.error_s = error;
      fit.phase_s = phase;
    }
  }

  fit.accepted = fit.error_s <= 0.15 * fit.period_s;
  if (fit.accepted) {
    const auto n = static_cast<long long>(std::trunc((analysed_duration_s - fit.phase_s) / fit.period_s)) + 1;
    for (long long i = 0; i < n; ++i) fit.grid.push_back(fit.phase_s + static_cast<double>(i) * fit.period_s);
  }
  return fit;
}

std::string grid_log_line(const GridFit& fit, std::size_t detected_beat_count) {
  if (fit.accepted) {
    return fmt::format(
        "Beat grid: {} equidistant beats @ {:.0f}ms ({:.1f} BPM), phase {:.0f}ms, fit {:.0f}ms",
        fit.grid.size(), fit.period_s * 1000, 60.0 / fit.period_s, fit.phase_s * 1000, fit.error_s * 1000);
  }
  return fmt::format("Beats too irregular for a grid (fit {:.0f}ms > tol) — using {} detected beats",
                     fit.error_s * 1000, detected_beat_count);
}

}  // namespace kestrun

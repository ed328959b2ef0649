/*
 * Picks bar starts out of a beat list and places subdivision points strictly inside each pair of
 * neighbouring bars.
 */
#include "analysis/bars.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace kestrun {

namespace {

// Fractions k / parts of each bar, k = 1 .. parts - 1; none for quarter,
// which takes the real beats instead.
int parts_per_bar(Subdivision mode) {
  switch (mode) {
    case Subdivision::half:
      return 2;
    case Subdivision::triplet:
      return 3;
    case Subdivision::sextuplet:
      return 6;
    case Subdivision::eighth:
      return 8;
    case Subdivision::quarter:
      return 0;
  }
  return 0;
}

}  // namespace

std::vector<double> compute_subdivisions(const std::vector<double>& bar_times, Subdivision mode,
                                         const std::vector<double>& all_beats) {
  std::vector<double> points;
  const int parts = parts_per_bar(mode);
  // Adding 1 to i, not subtracting it from the unsigned size, keeps an empty list from wrapping;
  // fewer than two bars give no points.
  for (std::size_t i = 0; i + 1 < bar_times.size(); ++i) {
    const double s = bar_times[i];
    const double e = bar_times[i + 1];
    const double d = e - s;
    if (mode == Subdivision::quarter) {
      for (double t : all_beats) {
        if (s < t && t < e) points.push_back(t);
      }
    } else if (mode == Subdivision::half) {
      points.push_back(s + d * 0.5);
    } else {
      // A triplet bar from 10.0 to 11.5 s gives 10.5 and 11.0.
      for (int k = 1; k < parts; ++k) points.push_back(s + (d * k) / parts);
    }
  }
  return points;
}

std::vector<double> bar_times_from(const std::vector<double>& beat_times, int beats_per_bar,
                                   std::size_t origin) {
  // Checked before the cast: zero would break the modulo below, and a negative count would turn
  // into a huge step.
  if (beats_per_bar < 1) {
    throw std::invalid_argument(fmt::format("{} beats per bar is not a bar", beats_per_bar));
  }
  const auto per_bar = static_cast<std::size_t>(beats_per_bar);
  std::vector<double> bars;
  // The modulo folds a later origin back to the earliest bar: origin 6 with 4 beats per bar takes
  // positions 2, 6, 10.
  for (std::size_t i = origin % per_bar; i < beat_times.size(); i += per_bar) bars.push_back(beat_times[i]);
  return bars;
}

}  // namespace kestrun

#pragma once

// Bars and the subdivision points between them.

#include <cstddef>
#include <string>
#include <vector>

#include "app/core/choices.h"

namespace kestrun {

// Points between consecutive bars for a subdivision mode: quarter gives the
// real beats inside the bar, half the middle of the bar, triplet, sextuplet
// and eighth the bar split in 3, 6 or 8 equal parts. Nothing is produced
// after the last bar.
std::vector<double> compute_subdivisions(const std::vector<double>& bar_times, Subdivision mode,
                                         const std::vector<double>& all_beats);

// Bar starts for b beats per bar: the beats at positions origin, origin + b,
// origin + 2b, ..., and so every beat whose position is origin modulo b;
// origin 0 gives the bars from the first beat. Throws std::invalid_argument
// when b is below 1.
std::vector<double> bar_times_from(const std::vector<double>& beat_times, int beats_per_bar,
                                   std::size_t origin = 0);

}  // namespace kestrun

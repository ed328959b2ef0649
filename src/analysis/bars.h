#pragma once

// Bars and the subdivision points between them.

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

// Bar starts: the beats at positions 0, b, 2b, ... for b beats per bar.
// Throws std::invalid_argument when b is below 1.
std::vector<double> bar_times_for(const std::vector<double>& beat_times, int beats_per_bar);

}  // namespace kestrun

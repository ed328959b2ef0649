#pragma once

// Bars and the subdivision points between them.

#include <string>
#include <vector>

namespace kestrun {

// Points between consecutive bars for a subdivision mode: "quarter" (the real
// beats inside the bar), "half", "triplet", "sextuplet" or "eighth"; any other
// mode gives none. Nothing is produced after the last bar.
std::vector<double> compute_subdivisions(const std::vector<double>& bar_times,
                                         const std::string& mode,
                                         const std::vector<double>& all_beats);

// Bar starts: the beats at positions 0, b, 2b, ... for the time signature
// "b/n". Throws std::invalid_argument when b is not a whole number of beats.
std::vector<double> bar_times_for(const std::vector<double>& beat_times, const std::string& time_signature);

}  // namespace kestrun

#pragma once

#include <vector>

#include "app/core/types.h"

namespace kestrun {

struct MarkerOptions {
  bool bars = true;          // yellow "Bar {n}"
  bool subdivisions = true;  // red "Sub {n}"
  bool sections = true;      // green "Sec {n}: {MOOD} ({confidence})"
};

// The timeline markers, sorted by time; markers at equal times keep the order
// bars, subdivisions, sections. A subdivision point exactly on a bar time gets
// no marker and its number is skipped.
std::vector<TimelineMarker> build_markers(const std::vector<double>& bar_times,
                                          const std::vector<double>& subdivision_times,
                                          const std::vector<SectionMood>& section_moods,
                                          const MarkerOptions& options);

}  // namespace kestrun

/*
 * Gathers bar, subdivision and section markers into one list, kind by kind as the options allow,
 * and then sorts it by time.
 */
#include "pipeline/markers.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace kestrun {

namespace {

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    // Only the bytes a to z change, so other characters, including multi-byte UTF-8 ones, pass
    // through whole.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::vector<TimelineMarker> build_markers(const std::vector<double>& bar_times,
                                          const std::vector<double>& subdivision_times,
                                          const std::vector<SectionMood>& section_moods,
                                          const MarkerOptions& options) {
  std::vector<TimelineMarker> markers;
  if (options.bars) {
    for (std::size_t i = 0; i < bar_times.size(); ++i) {
      markers.push_back({bar_times[i], "Yellow", fmt::format("Bar {}", i + 1)});
    }
  }
  if (options.subdivisions) {
    // Matching is by exact double value, so a subdivision that is off by a rounding error still
    // gets its marker. Bar times are left out even when bar markers are off.
    const std::unordered_set<double> bars(bar_times.begin(), bar_times.end());
    for (std::size_t i = 0; i < subdivision_times.size(); ++i) {
      if (bars.count(subdivision_times[i]) != 0) continue;
      // The number comes from the position in the full list: with bars at 0 and 2 and subdivisions
      // at 0, 1 and 2, the one marker is "Sub 2".
      markers.push_back({subdivision_times[i], "Red", fmt::format("Sub {}", i + 1)});
    }
  }
  if (options.sections) {
    for (std::size_t i = 0; i < section_moods.size(); ++i) {
      const auto& section = section_moods[i];
      markers.push_back(
          {section.start, "Green",
           fmt::format("Sec {}: {} ({:.2f})", i + 1, upper_ascii(section.mood), section.confidence)});
    }
  }
  // The sort must be stable, since the order of equal times comes from the order of the blocks
  // above.
  std::stable_sort(markers.begin(), markers.end(),
                   [](const TimelineMarker& a, const TimelineMarker& b) { return a.time < b.time; });
  return markers;
}

}  // namespace kestrun

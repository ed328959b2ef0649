#pragma once

// What the cut choice and the cut refinement read of the song: views of the
// job's working data, which they never change.

#include <span>
#include <utility>

#include "app/core/types.h"

namespace kestrun {

// Frames are whole frames at `timeline_fps`, made from the times by
// truncation. Per-beat lists hold one value per beat in beat order; a shorter
// list leaves the remaining beats without a value, which counts as 0.5.
struct SongFacts {
  double timeline_fps = 30.0;
  double analysed_duration_s = 0.0;                       // length of the analysed audio
  std::span<const double> beat_times{};                   // seconds, ascending
  std::span<const long long> beat_frames{};               // one per beat
  std::span<const long long> upbeat_frames{};             // the subdivision points as frames
  std::span<const double> bar_times{};                    // seconds, ascending
  std::span<const long long> bar_frames{};                // one per bar
  std::span<const double> subdivision_times{};            // seconds, ascending
  std::span<const double> energy{};                       // per beat, 0..1
  std::span<const double> vocal{};                        // vocal probability per beat, 0..1
  std::span<const std::pair<double, double>> buildups{};  // (start, end) in seconds
  std::span<const double> drops{};                        // seconds
  std::span<const SectionMood> section_moods{};           // in time order; empty without the analysis
};

}  // namespace kestrun

/*
 * Turns logits into times in three steps: peak_frames picks local maxima, merge_peaks joins close
 * ones into fractional frames, and pick_beats divides by the frame rate. Beats are finished first
 * because downbeats are snapped to them.
 */
#include "analysis/beat_this/peaks.h"

#include <algorithm>
#include <cmath>

namespace kestrun::beat_this {

namespace detail {

std::vector<std::int64_t> peak_frames(const std::vector<float>& logits, int window) {
  const auto n = static_cast<std::int64_t>(logits.size());
  const std::int64_t half = window / 2;
  std::vector<std::int64_t> peaks;
  for (std::int64_t i = 0; i < n; ++i) {
    const float value = logits[static_cast<std::size_t>(i)];
    // Written as a negation so that a NaN is skipped as well.
    if (!(value > 0.0F)) continue;
    const auto first = logits.begin() + std::max<std::int64_t>(0, i - half);
    const auto last = logits.begin() + std::min(n, i + half + 1);
    // Equal neighbours on a plateau all pass here and are left to merge_peaks.
    if (*std::max_element(first, last) == value) peaks.push_back(i);
  }
  return peaks;
}

std::vector<double> merge_peaks(const std::vector<std::int64_t>& frames, int width) {
  std::vector<double> merged;
  if (frames.empty()) return merged;
  double mean = static_cast<double>(frames[0]);
  int count = 1;
  for (std::size_t k = 1; k < frames.size(); ++k) {
    // The gap is measured from the running mean, as the merged peak stands there.
    if (static_cast<double>(frames[k]) - mean <= width) {
      ++count;
      // Incremental mean. With width 1, frames 10 and 11 give 10.5; frame 12 is then 1.5 away and
      // starts a new peak.
      mean += (static_cast<double>(frames[k]) - mean) / count;
    } else {
      merged.push_back(mean);
      mean = static_cast<double>(frames[k]);
      count = 1;
    }
  }
  merged.push_back(mean);
  return merged;
}

}  // namespace detail

BeatTimes pick_beats(const FrameLogits& logits, const PeakParams& params) {
  BeatTimes times;
  for (double frame :
       detail::merge_peaks(detail::peak_frames(logits.beat, params.max_window), params.merge_width)) {
    times.beats.push_back(frame / params.fps);
  }
  for (double frame :
       detail::merge_peaks(detail::peak_frames(logits.downbeat, params.max_window), params.merge_width)) {
    double time = frame / params.fps;
    if (!times.beats.empty()) {
      auto nearest = times.beats.begin();
      for (auto it = times.beats.begin(); it != times.beats.end(); ++it) {
        // The strict comparison keeps the earlier beat on a tie.
        if (std::abs(*it - time) < std::abs(*nearest - time)) nearest = it;
      }
      time = *nearest;
    }
    times.downbeats.push_back(time);
  }
  std::sort(times.downbeats.begin(), times.downbeats.end());
  // Downbeats snapped to the same beat are copies of one double, so exact equality finds them.
  times.downbeats.erase(std::unique(times.downbeats.begin(), times.downbeats.end()), times.downbeats.end());
  return times;
}

}  // namespace kestrun::beat_this

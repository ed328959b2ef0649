/*
 * Picks the frame rate of the timeline and the line the job logs for it. The rate of the clips is
 * detected on each call, even when a fixed rate is chosen, because the log line compares the two.
 * Both ways end in an entry of STANDARD_FPS: detection by snapping to the nearest one, a fixed
 * choice by its index.
 */
#include "pipeline/timeline_rate.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "app/core/text_format.h"

namespace kestrun {

double nearest_standard_fps(double fps) {
  double best = STANDARD_FPS.front();
  for (double standard : STANDARD_FPS) {
    if (std::abs(standard - fps) < std::abs(best - fps)) best = standard;
  }
  return best;
}

double detected_clip_fps(const std::vector<ClipInfo>& all_clips) {
  // Only rates from 10 to 120 take part: a 240 fps slow-motion clip keeps its
  // own rate on the timeline but does not choose the timeline's.
  std::vector<ClipInfo> clips;
  for (const auto& clip : all_clips) {
    if (clip.clip_fps >= 10.0 && clip.clip_fps <= 120.0) clips.push_back(clip);
  }
  if (clips.empty()) return 30.0;
  double most_common = clips.front().clip_fps;
  std::size_t best_count = 0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    // Each distinct rate is counted once, at its first place: 25, 30, 30, 25 gives two apiece and
    // 25 stays, as 30 does not exceed it. The exact comparison counts 29.97 and 30000/1001 as
    // different rates.
    const double fps = clips[i].clip_fps;
    bool seen_before = false;
    for (std::size_t j = 0; j < i && !seen_before; ++j) seen_before = clips[j].clip_fps == fps;
    if (seen_before) continue;
    std::size_t count = 0;
    for (const auto& clip : clips) count += clip.clip_fps == fps ? 1 : 0;
    if (count > best_count) {
      best_count = count;
      most_common = fps;
    }
  }
  return nearest_standard_fps(most_common);
}

std::optional<double> fps_of(TimelineRate rate) {
  if (rate == TimelineRate::automatic) return std::nullopt;
  // The named rates must stand in the enum in the order of STANDARD_FPS, starting at 1: value 1
  // gives index 0.
  const auto index = static_cast<std::size_t>(rate) - 1;
  if (index >= STANDARD_FPS.size()) throw std::invalid_argument("timeline rate outside the standard rates");
  return STANDARD_FPS[index];
}

TimelineRateChoice choose_timeline_fps(const std::vector<ClipInfo>& clips, TimelineRate rate) {
  TimelineRateChoice choice;
  choice.detected = detected_clip_fps(clips);
  const std::optional<double> chosen = fps_of(rate);
  if (!chosen) {
    choice.fps = choice.detected;
    choice.log_line =
        fmt::format("Timeline: {}fps (auto, from {} clips)", format_g(choice.fps), clips.size());
    return choice;
  }
  choice.fps = *chosen;
  if (std::abs(choice.fps - choice.detected) > 0.01) {
    choice.log_line = fmt::format("Timeline: {}fps (your choice; clips are {}fps)", format_g(choice.fps),
                                  format_g(choice.detected));
  } else {
    choice.log_line = fmt::format("Timeline: {}fps", format_g(choice.fps));
  }
  return choice;
}

}  // namespace kestrun

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/types.h"

namespace kestrun {

// The standard rate nearest to `fps`; of two equally near, the earlier one in
// STANDARD_FPS.
double nearest_standard_fps(double fps);

// The rate detected from the clips: the most common clip rate (compared
// exactly; ties go to the one seen first) among the rates from 10 to 120,
// snapped to a standard rate; 30.0 without such clips.
double detected_clip_fps(const std::vector<ClipInfo>& clips);

struct TimelineRateChoice {
  double fps = 30.0;       // the timeline rate, one of STANDARD_FPS
  double detected = 30.0;  // the rate detected from the clips
  std::string log_line;
};

// The standard rate a choice names; nullopt for the automatic one.
std::optional<double> fps_of(TimelineRate rate);

// The timeline rate for the chosen `rate` and the line the job logs for it.
TimelineRateChoice choose_timeline_fps(const std::vector<ClipInfo>& clips, TimelineRate rate);

}  // namespace kestrun

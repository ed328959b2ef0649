#pragma once

// Allowed values of the generation settings and their validation.

#include <string>
#include <string_view>
#include <vector>

#include "app/core/types.h"

namespace kestrun {

struct RealRange {
  double min;
  double max;
};

// Allowed values of the text settings, in the order the window offers them.
std::vector<std::string> pattern_choices();
const std::vector<std::string>& clip_order_choices();
const std::vector<std::string>& timeline_fps_choices();
const std::vector<std::string>& time_signature_choices();
const std::vector<std::string>& subdivision_choices();

inline constexpr RealRange kSensitivityRange{0.0, 1.0};
inline constexpr RealRange kTrimRange{0.0, 5.0};  // seconds
inline constexpr RealRange kHumanizeIntensityRange{0.0, 1.0};

// One line per setting whose value is not allowed, naming the setting and what
// is allowed; empty when every value is fine. Paths are not checked here.
std::vector<std::string> settings_problems(const GenerationSettings& settings);

}  // namespace kestrun

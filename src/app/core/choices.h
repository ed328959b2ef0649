#pragma once

#include <array>
#include <string_view>

namespace kestrun {

struct CutPatternChoice {
  std::string_view key;
  std::string_view label;
};

// The patterns a user can pick, in the order the window lists them.
inline constexpr std::array<CutPatternChoice, 5> CUT_PATTERNS = {{
    {"energy_map", "Energy Map (Auto)"},
    {"every_beat", "Every Beat"},
    {"beat_upbeat", "Beat + Upbeat"},
    {"half_time", "Half Time"},
    {"every_bar", "Every Bar (4/4)"},
}};

}  // namespace kestrun

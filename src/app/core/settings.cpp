/*
 * Turns the choice tables and numeric ranges into lists of allowed values and checks a settings
 * record against them. The text lists come from the shared key tables or from literals here, and
 * the validator compares each text setting with its list by exact spelling. Failed checks append a
 * line to one shared vector, so a single pass reports several bad settings together instead of
 * stopping at the first.
 */
#include "app/core/settings.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/choices.h"

namespace kestrun {

namespace {

// Works on any table with size() whose entries have a key, and copies the keys in table order, so
// reordering a table reorders its choices.
template <class Table>
std::vector<std::string> keys_of(const Table& table) {
  std::vector<std::string> keys;
  keys.reserve(table.size());
  for (const auto& entry : table) keys.emplace_back(entry.key);
  return keys;
}

}  // namespace

std::vector<std::string> pattern_choices() { return keys_of(CUT_PATTERNS); }

const std::vector<std::string>& clip_order_choices() {
  // Built on the first call and kept for the life of the process, so callers may hold on to the
  // reference.
  static const std::vector<std::string> values = keys_of(CLIP_ORDER_KEYS);
  return values;
}

const std::vector<std::string>& timeline_fps_choices() {
  // Compared as text, not as numbers: "24" is accepted while "24.0" is refused.
  static const std::vector<std::string> values = {"Auto", "23.976", "24",    "25", "29.97",
                                                  "30",   "50",     "59.94", "60"};
  return values;
}

const std::vector<std::string>& time_signature_choices() {
  static const std::vector<std::string> values = {"2/4", "3/4", "4/4", "5/4", "6/4", "7/4"};
  return values;
}

const std::vector<std::string>& subdivision_choices() {
  static const std::vector<std::string> values = keys_of(SUBDIVISION_KEYS);
  return values;
}

namespace {

void check_choice(std::vector<std::string>& problems, std::string_view name, const std::string& value,
                  const std::vector<std::string>& allowed) {
  if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
    problems.push_back(
        fmt::format("{}: \"{}\" is not allowed; choose one of {}", name, value, fmt::join(allowed, ", ")));
  }
}

void check_range(std::vector<std::string>& problems, std::string_view name, double value, RealRange range) {
  // The finite test is needed for NaN, which compares false with both bounds and would otherwise
  // pass. Both bounds are allowed themselves: a trim of 5.0 passes, 5.1 does not.
  if (!std::isfinite(value) || value < range.min || value > range.max) {
    problems.push_back(
        fmt::format("{}: {} is out of range; allowed is {} to {}", name, value, range.min, range.max));
  }
}

}  // namespace

std::vector<std::string> settings_problems(const GenerationSettings& s) {
  std::vector<std::string> problems;
  check_choice(problems, "pattern", s.pattern_var, pattern_choices());
  check_choice(problems, "clip order", s.clip_order_var, clip_order_choices());
  check_choice(problems, "timeline fps", s.timeline_fps_var, timeline_fps_choices());
  check_choice(problems, "time signature", s.ts_var, time_signature_choices());
  check_choice(problems, "subdivision", s.subdiv_var, subdivision_choices());
  check_range(problems, "sensitivity", s.sensitivity_var, kSensitivityRange);
  check_range(problems, "trim start", s.trim_start_var, kTrimRange);
  check_range(problems, "trim end", s.trim_end_var, kTrimRange);
  check_range(problems, "humanize intensity", s.humanize_intensity_var, kHumanizeIntensityRange);
  return problems;
}

}  // namespace kestrun

#include "app/core/settings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrun {
namespace {

TEST(SettingsProblems, DefaultsAreAllowed) { EXPECT_TRUE(settings_problems(GenerationSettings{}).empty()); }

TEST(SettingsProblems, NamesTheSettingAndWhatIsAllowed) {
  const struct {
    void (*change)(GenerationSettings&);
    const char* expected;
  } cases[] = {
      {[](GenerationSettings& s) { s.pattern_var = "wedding"; },
       "pattern: \"wedding\" is not allowed; choose one of energy_map, every_beat, beat_upbeat, half_time, "
       "every_bar"},
      {[](GenerationSettings& s) { s.timeline_fps_var = "29.970"; }, "timeline fps"},
      {[](GenerationSettings& s) { s.ts_var = "4/8"; }, "time signature"},
      {[](GenerationSettings& s) { s.sensitivity_var = std::nan(""); }, "sensitivity"},
      {[](GenerationSettings& s) { s.trim_end_var = 5.01; },
       "trim end: 5.01 is out of range; allowed is 0 to 5"},
      {[](GenerationSettings& s) { s.humanize_intensity_var = -0.1; }, "humanize intensity"},
  };
  for (const auto& c : cases) {
    GenerationSettings settings;
    c.change(settings);
    const auto problems = settings_problems(settings);
    ASSERT_EQ(problems.size(), 1U) << c.expected;
    EXPECT_EQ(problems[0].rfind(c.expected, 0), 0U) << problems[0];
  }
}

}  // namespace
}  // namespace kestrun

/*
 * Remembers under a mutex which steps were already seen and passes on to the report callback only
 * the first sighting of each.
 */
#include "app/telemetry/usage_steps.h"

#include "app/telemetry/telemetry.h"

namespace kestrun::telemetry {

UsageSteps::UsageSteps(Report report)
    : report_(report ? std::move(report)
                     : Report([](std::string_view event, const nlohmann::ordered_json& meta) {
                         report_event(event, meta);
                       })) {}

void UsageSteps::track_step(const std::string& step) noexcept {
  try {
    {
      std::lock_guard lock(mutex_);
      if (!_tracked_steps.insert(step).second) return;
    }
    // Called without the lock, so the callback can take its time without holding up another thread
    // that tracks a step.
    report_("ui_step", {{"step", step}});
  } catch (...) {
    // Usage reporting never affects the program.
  }
}

std::set<std::string> UsageSteps::tracked_steps() const {
  std::lock_guard lock(mutex_);
  return _tracked_steps;
}

}  // namespace kestrun::telemetry

#pragma once

// The usage steps of one run ("audio_loaded", "clips_loaded", "export_click"),
// each reported at most once.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrun::telemetry {

// Owned by the main window for the whole run; used from its thread and from
// the job's thread.
class UsageSteps {
 public:
  using Report = std::function<void(std::string_view event, const nlohmann::ordered_json& meta)>;

  // By default steps go to report_event.
  explicit UsageSteps(Report report = {});

  // Reports "ui_step" with `step` unless it was reported before. Failures of
  // the report are ignored; never throws.
  void track_step(const std::string& step) noexcept;

  // The steps reported so far.
  std::set<std::string> tracked_steps() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> _tracked_steps;
  Report report_;
};

}  // namespace kestrun::telemetry

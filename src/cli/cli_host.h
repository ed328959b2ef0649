#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "app/telemetry/usage_steps.h"
#include "pipeline/job_host.h"

namespace kestrun {

// Runs a job for the command line: log lines go to standard output exactly as
// the log pane would show them.
class CliJobHost : public JobHost {
 public:
  // Without a segment the whole song is used, as after the window has read
  // the song's length.
  CliJobHost(std::ostream& out, std::optional<SegmentBounds> segment);

  void log(const std::string& line) override;
  SegmentBounds segment_bounds() override;
  void show_post_export_dialog(const std::string& otio_path, int delay_ms) override;
  void job_finished() override {}

 private:
  std::ostream& out_;
  std::optional<SegmentBounds> segment_;
};

// Writes usage steps and events to the diagnostic log, and hands them to the
// telemetry client, which sends them only when a service origin is configured
// and the preference file does not turn telemetry off.
class DiagnosticUsageReporter : public UsageReporter {
 public:
  void track_step(const std::string& step) override;
  void report_event(const std::string& name, const nlohmann::json& meta) override;

 private:
  telemetry::UsageSteps steps_;
};

}  // namespace kestrun

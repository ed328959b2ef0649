#include "pipeline/generation_job.h"

#include <fmt/format.h>

#include "app/core/errors.h"
#include "app/core/text_format.h"
#include "pipeline/job_seed.h"
#include "pipeline/job_stages.h"

namespace kestrun {

const std::vector<JobStage>& generation_stages() {
  static const std::vector<JobStage> stages = {
      {"check settings", stage_check_settings},
      {"header", stage_header},
      {"probe clips", stage_probe_clips},
      {"sort clips", stage_sort_clips},
      {"timeline rate", stage_timeline_rate},
      {"probe song", stage_probe_song},
      {"beats", stage_beats},
      {"energy", stage_energy},
      {"flow", stage_flow},
      {"randomize energy", stage_randomize_energy},
      {"bars", stage_bars},
      {"sections", stage_sections},
      {"markers", stage_markers},
      {"cut pattern", stage_cut_pattern},
      {"refine cuts", stage_refine_cuts},
      {"edit sequence", stage_edit_sequence},
      {"clips still there", stage_keep_present_clips},
      {"output path", stage_output_path},
      {"write timeline", stage_write_timeline},
      {"outputs in place", stage_outputs_in_place},
      {"hand-off", stage_hand_off},
      {"done", stage_done},
      {"report success", stage_report_success},
  };
  return stages;
}

GenerationJob::GenerationJob(GenerationSettings settings, JobHost& host, UsageReporter& usage,
                             JobServices services)
    : settings_(std::move(settings)), services_(std::move(services)), context_{settings_,   host,
                                                                               usage,       services_,
                                                                               JobRandom{}, JobData{}} {}

bool GenerationJob::run() {
  try {
    context_.usage.track_step("export_click");
  } catch (...) {
    // Usage reporting never affects a job.
  }
  context_.rng.seed_from_text(job_seed_text(settings_));

  bool ok = false;
  std::string_view stage = "start";
  try {
    for (const auto& step : generation_stages()) {
      stage = step.name;
      step.run(context_);
    }
    ok = true;
  } catch (const std::exception& error) {
    report_failure(&error, stage);
  } catch (...) {
    report_failure(nullptr, stage);
  }
  context_.host.job_finished();
  return ok;
}

void GenerationJob::report_failure(const std::exception* error, std::string_view stage) {
  const std::string kind = current_exception_kind();
  const std::string message = error ? error->what() : "unknown failure";
  const std::string trace = describe_failure(error, kind, stage);
  context_.log("\n❌ ERROR: " + message);
  context_.host.log_failure_trace(trace);
  try {
    context_.usage.report_event(
        "workflow_fail", {{"message", utf8_prefix(message, 300)}, {"stack", utf8_prefix(trace, 2000)}});
  } catch (...) {
    // A failure to report is ignored.
  }
}

}  // namespace kestrun

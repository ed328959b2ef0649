/*
 * Runs a job as a fixed list of stages sharing one JobContext, where later stages work on what
 * earlier ones left, so the order of the list is part of the logic. run() seeds the generator,
 * walks the list and turns whatever a stage throws into either a stop or a failure.
 * JobCancellation is shared with another thread: its mutex settles whether a request or the job's
 * step past the point of no return came first.
 */
#include "pipeline/generation_job.h"

#include <fmt/format.h>

#include "app/core/errors.h"
#include "app/core/private_paths.h"
#include "app/core/text_format.h"
#include "pipeline/job_seed.h"
#include "pipeline/job_stages.h"

namespace kestrun {

namespace {

// Thrown between stages when the job was asked to stop.
struct JobStopped {};

}  // namespace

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
      {kOutputsInPlaceStage, stage_outputs_in_place},
      {"hand-off", stage_hand_off},
      {"done", stage_done},
      {"report success", stage_report_success},
  };
  return stages;
}

// context_ takes references to the members settings_ and services_, not to the moved-from
// parameters; both are declared before it in the class, so they are ready when it is built.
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
  hide_private_folders();

  bool ok = false;
  std::string_view stage = "start";
  JobCancellation* cancel = services_.cancellation.get();
  const ChildGroupScope children(cancel ? &cancel->children() : nullptr);
  const auto& stages = generation_stages();
  const int count = static_cast<int>(stages.size());
  try {
    for (int i = 0; i < count; ++i) {
      const auto& step = stages[static_cast<std::size_t>(i)];
      // Set before the stage can throw, so that a failure is reported under the stage that was
      // running.
      stage = step.name;
      // A request is looked for before each stage. The outputs stage needs the second call too: a
      // request landing between the two checks makes pass_point_of_no_return() return false, and
      // one landing after it is refused, so request() never promises a stop that comes too late.
      if (cancel &&
          (cancel->requested() || (step.name == kOutputsInPlaceStage && !cancel->pass_point_of_no_return())))
        throw JobStopped();
      context_.host.stage_started(i + 1, count, step.name);
      step.run(context_);
    }
    ok = true;
  } catch (const JobStopped&) {
    report_stopped();
  } catch (const std::exception& error) {
    // A stage whose children were ended by the request fails; it was stopped.
    if (cancel && cancel->requested()) {
      report_stopped();
    } else {
      report_failure(&error, stage);
    }
  } catch (...) {
    report_failure(nullptr, stage);
  }
  context_.host.job_finished();
  return ok;
}

void GenerationJob::hide_private_folders() const {
  try {
    std::vector<std::string> paths = settings_.clips_files;
    if (settings_.audio_path) paths.push_back(*settings_.audio_path);
    if (services_.output_dir) paths.push_back(*services_.output_dir);
    hide_folders_of(paths);
  } catch (...) {
    // Without them, the events still leave out home folders.
  }
}

void GenerationJob::report_stopped() {
  // The staged outputs go now, unfinished; a timeline already at the output
  // path stays as it was.
  context_.outputs = OutputBatch{};
  context_.log(std::string(kJobStoppedLine));
}

bool JobCancellation::request() noexcept {
  {
    // The lock ends with this block, before the children are ended. The flag is set first, so when
    // a stage throws because its child was ended, run() already sees the request and reports a
    // stop.
    const std::lock_guard lock(mutex_);
    if (past_return_) return false;
    requested_ = true;
  }
  children_.end();
  return true;
}

bool JobCancellation::requested() const noexcept {
  const std::lock_guard lock(mutex_);
  return requested_;
}

bool JobCancellation::pass_point_of_no_return() noexcept {
  const std::lock_guard lock(mutex_);
  if (requested_) return false;
  past_return_ = true;
  return true;
}

// Called from the catch blocks of run(), while the exception is still the current one; error is
// null when the thrown value is not a std::exception.
void GenerationJob::report_failure(const std::exception* error, std::string_view stage) {
  const std::string kind = current_exception_kind();
  const std::string message = error ? error->what() : "unknown failure";
  const std::string trace = describe_failure(error, kind, stage);
  context_.host.log_failure("\n❌ ERROR: " + message, trace);
  // Paths are taken out before the text is shortened, because a path cut in half at the limit
  // might no longer be recognised.
  try {
    // The log keeps the paths as they are; the event carries none of the
    // user's folders.
    context_.usage.report_event("workflow_fail",
                                {{"message", utf8_prefix(without_private_paths(message), 300)},
                                 {"stack", utf8_prefix(without_private_paths(trace), 2000)}});
  } catch (...) {
    // A failure to report is ignored.
  }
}

}  // namespace kestrun

#pragma once

// The generation job: runs its named stages in order on the caller's thread,
// inside one failure boundary, and reports through its host.

#include <functional>
#include <string_view>
#include <vector>

#include "pipeline/job_context.h"

namespace kestrun {

struct JobStage {
  std::string_view name;
  std::function<void(JobContext&)> run;
};

// The stage that puts the timeline (and what goes with it) in place; a job
// asked to stop after it has begun completes.
inline constexpr std::string_view kOutputsInPlaceStage = "outputs in place";

// The one log line of a job that was stopped before it completed.
inline constexpr std::string_view kJobStoppedLine =
    "\n⏹ Stopped: the job was cancelled; unfinished files were removed and an existing timeline kept.";

// The stages of a job, in the order they run.
const std::vector<JobStage>& generation_stages();

class GenerationJob {
 public:
  GenerationJob(GenerationSettings settings, JobHost& host, UsageReporter& usage, JobServices services = {});
  // The context refers to the job's own settings and services.
  GenerationJob(const GenerationJob&) = delete;
  GenerationJob& operator=(const GenerationJob&) = delete;

  // Runs the whole job. Returns true on success, false after a failure (which
  // has been logged and reported) or when it was stopped through the
  // services' cancellation (logged in one line, not reported as a failure).
  // Calls the host's job_finished() either way.
  bool run();

  const GenerationSettings& settings() const { return settings_; }
  const JobData& data() const { return context_.data; }

 private:
  // The folders of the song, the clips and the output, kept out of every
  // event of this run from now on.
  void hide_private_folders() const;
  void report_failure(const std::exception* error, std::string_view stage);
  void report_stopped();

  GenerationSettings settings_;
  JobServices services_;
  JobContext context_;
};

}  // namespace kestrun

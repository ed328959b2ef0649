// Stages from the cut frames to the edit sequence.

#include <fmt/format.h>

#include "cuts/cut_patterns.h"
#include "export/edit_sequence.h"
#include "pipeline/job_choices.h"
#include "pipeline/job_stages.h"

namespace kestrun {

void stage_cut_pattern(JobContext& job) {
  auto& data = job.data;
  job.log(fmt::format("Pattern: {}", job.settings.pattern_var));
  data.pattern_cut_frames = apply_cut_pattern(data.beat_frames, data.upbeat_frames, job_cut_pattern(job.settings),
                                              data.energy, data.bar_frames, job.rng);
}

void stage_refine_cuts(JobContext& job) {
  // The pattern's cuts are used as they are.
  job.data.cut_frames = job.data.pattern_cut_frames;
}

void stage_edit_sequence(JobContext& job) {
  const auto& s = job.settings;
  job.log("Build sequence...");
  const LogSink log = [&job](const std::string& line) { job.log(line); };
  const EditSequenceOptions options{job.data.timeline_fps, job_clip_order(s), s.trim_start_var, s.trim_end_var,
                                    s.unique_var};
  job.data.edit_entries = build_edit_sequence_free(job.data.cut_frames, job.data.clips, options, log, job.rng);
  job.log(fmt::format("Entries: {}", job.data.edit_entries.size()));
}

}  // namespace kestrun

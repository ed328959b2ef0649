// Stages from the cut frames to the edit sequence.

#include <fmt/format.h>

#include "cuts/mood_patterns.h"
#include "cuts/refinement.h"
#include "export/edit_sequence.h"
#include "export/otio_writer.h"
#include "pipeline/job_stages.h"

namespace kestrun {

namespace {

SongFacts song_facts(const JobData& data) {
  return {.timeline_fps = data.timeline_fps,
          .analysed_duration_s = data.analysed_duration_s,
          .beat_times = data.beat_times,
          .beat_frames = data.beat_frames,
          .upbeat_frames = data.upbeat_frames,
          .bar_times = data.bar_times,
          .bar_frames = data.bar_frames,
          .subdivision_times = data.subdivision_times,
          .energy = data.energy,
          .vocal = data.vocal,
          .buildups = data.buildups,
          .drops = data.drops,
          .section_moods = data.section_moods};
}

LogSink job_log(const JobContext& job) {
  return [&job](const std::string& line) { job.log(line); };
}

}  // namespace

void stage_cut_pattern(JobContext& job) {
  const auto& s = job.settings;
  const PatternChoiceOptions options{
      .selected = s.pattern_var, .auto_mood = s.auto_mood_var, .per_bar_dynamic = s.per_bar_dynamic_var};
  CutChoice choice = choose_cut_frames(song_facts(job.data), options, job.rng, job_log(job));
  job.data.pattern_cut_frames = std::move(choice.cuts);
  job.data.bar_patterns = std::move(choice.bar_patterns);
}

void stage_refine_cuts(JobContext& job) {
  const auto& s = job.settings;
  const RefinementOptions options{.sensitivity = s.sensitivity_var,
                                  .selected_pattern = s.pattern_var,
                                  .humanize = s.humanize_var,
                                  .humanize_intensity = s.humanize_intensity_var,
                                  .clip_count = job.data.clips.size(),
                                  .marker_count = job.data.markers.size()};
  job.data.cut_frames =
      refine_cuts(job.data.pattern_cut_frames, song_facts(job.data), options, job.rng, job_log(job));
}

void stage_edit_sequence(JobContext& job) {
  const auto& s = job.settings;
  job.log("Build sequence...");
  const LogSink log = job_log(job);
  const EditSequenceOptions options{job.data.timeline_fps, s.clip_order_var, s.trim_start_var, s.trim_end_var,
                                    s.unique_var};
  job.data.edit_entries =
      build_edit_sequence_free(job.data.cut_frames, job.data.clips, options, log, job.rng);
  job.log(fmt::format("Entries: {}", job.data.edit_entries.size()));
  const long long music = music_clip_frames(job.data.analysed_duration_s, job.data.timeline_fps);
  const long long dark = run_picture_to_music_end(job.data.edit_entries, job.data.clips, music, options);
  if (dark > 0) {
    const std::string why = s.unique_var ? "every clip is used once and none is left for it"
                                         : "the last clip has no frames left for it";
    job.log(fmt::format("⚠ The picture ends {:.2f} s before the music: {}",
                        static_cast<double>(dark) / job.data.timeline_fps, why));
  }
}

}  // namespace kestrun

// Stages from the cut frames to the edit sequence.

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "app/core/errors.h"
#include "cuts/mood_patterns.h"
#include "cuts/refinement.h"
#include "export/edit_sequence.h"
#include "export/otio_writer.h"
#include "pipeline/job_stages.h"

namespace kestrun {

namespace {

// Both cut stages call this for themselves, so each works from the job data as it stands when that
// stage starts.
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

// The returned sink holds the job by reference, so it must not be used after the job context is
// gone.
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

namespace {

// The last stretch of picture runs to the end of the music when its clip has
// the frames; otherwise the log says how much music is left without picture.
void run_picture_to_the_end(JobContext& job, const EditSequenceOptions& options) {
  const long long music = music_clip_frames(job.data.analysed_duration_s, job.data.timeline_fps);
  const long long dark = run_picture_to_music_end(job.data.edit_entries, job.data.clips, music, options);
  if (dark <= 0) return;
  const std::string why = job.settings.unique_var ? "every clip is used once and none is left for it"
                                                  : "the last clip has no frames left for it";
  job.log(fmt::format("⚠ The picture ends {:.2f} s before the music: {}",
                      static_cast<double>(dark) / job.data.timeline_fps, why));
}

// A timeline of music alone is what beat detection without clips asks for;
// with clips it is a useless result, and the job ends saying why: no beats,
// beats too few for a cut, or clips too short for every cut.
void check_picture_with_clips(const JobContext& job) {
  if (job.data.clips.empty()) return;
  const auto& data = job.data;
  if (data.no_beats_cause || data.cut_frames.size() < 2) {
    const std::string why = data.no_beats_cause
                                ? fmt::format("no beats were found ({})", *data.no_beats_cause)
                                : fmt::format("{} beats in {:.1f} s of music are too few for a cut",
                                              data.beat_times.size(), data.analysed_duration_s);
    throw KestrunError(ErrorKind::no_cuts,
                       "no cut could be placed, so the timeline would have no picture: " + why);
  }
  throw KestrunError(ErrorKind::no_cuts,
                     fmt::format("no clip could fill a cut, so the timeline would have no picture: each clip "
                                 "picked was too short for its cut ({} cuts, {} clips)",
                                 data.cut_frames.size() - 1, data.clips.size()));
}

}  // namespace

void stage_edit_sequence(JobContext& job) {
  const auto& s = job.settings;
  job.log("Build sequence...");
  const LogSink log = job_log(job);
  const EditSequenceOptions options{job.data.timeline_fps, s.clip_order_var, s.trim_start_var, s.trim_end_var,
                                    s.unique_var};
  job.data.edit_entries =
      build_edit_sequence_free(job.data.cut_frames, job.data.clips, options, log, job.rng);
  job.log(fmt::format("Entries: {}", job.data.edit_entries.size()));
  if (job.data.edit_entries.empty()) {
    check_picture_with_clips(job);
  } else {
    run_picture_to_the_end(job, options);
  }
}

namespace {

// Nothing is at the path any more (a question the file system cannot answer
// counts as "still there": the writer will say what is wrong).
bool is_gone(const std::string& path) {
  std::error_code ec;
  return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
}

}  // namespace

// A clip deleted or moved away since it was probed (a card taken out during
// the analyses) is left out. The sequence is then built again from the clips
// still there, rather than dropping the missing clip's stretches, which would
// pull every later cut off its beat, or leaving holes in the picture.
void stage_keep_present_clips(JobContext& job) {
  auto& data = job.data;
  const bool uses_a_gone_clip = std::any_of(data.edit_entries.begin(), data.edit_entries.end(),
                                            [](const EditEntry& entry) { return is_gone(entry.path); });
  if (!uses_a_gone_clip) return;
  std::vector<ClipInfo> present;
  for (const auto& clip : data.clips) {
    if (is_gone(clip.path)) {
      job.log(fmt::format("⚠ Clip left out, it is no longer there (deleted or moved during the run): {}",
                          clip.path));
    } else {
      present.push_back(clip);
    }
  }
  if (present.empty()) {
    throw KestrunError(
        ErrorKind::unreadable_media,
        fmt::format("none of the {} clips is there any more (deleted or moved during the run); no timeline "
                    "was written",
                    data.clips.size()));
  }
  data.clips = std::move(present);
  stage_edit_sequence(job);
}

}  // namespace kestrun

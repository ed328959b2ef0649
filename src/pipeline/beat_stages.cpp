// Stages from the song to the beat, bar and subdivision frames.

#include <fmt/format.h>

#include "analysis/bars.h"
#include "analysis/beat_acquisition.h"
#include "analysis/beat_grid.h"
#include "app/core/numeric.h"
#include "media/audio_convert.h"
#include "media/stream_info.h"
#include "pipeline/job_stages.h"

namespace kestrun {

namespace {

void apply_segment(JobContext& job, AcquiredBeats& tracked) {
  const SegmentBounds bounds = job.host.segment_bounds();
  const double full_length = get_audio_info(*job.settings.audio_path, job.services.tools).duration_s;
  if (!segment_is_used(bounds.start_s, bounds.end_s, full_length)) return;

  tracked.beats = times_in_segment(tracked.beats, bounds.start_s, bounds.end_s);
  tracked.downbeats = times_in_segment(tracked.downbeats, bounds.start_s, bounds.end_s);
  tracked.standard_beats = times_in_segment(tracked.standard_beats, bounds.start_s, bounds.end_s);
  const std::string segment = segment_file_path(job.data.analysed_audio, bounds.start_s, bounds.end_s);
  cut_segment(job.data.analysed_audio, bounds.start_s, bounds.end_s, segment, job.services.tools);
  job.data.analysed_audio = segment;
  job.data.analysed_duration_s = bounds.end_s - bounds.start_s;
  job.data.segment = bounds;
  job.log(fmt::format("Audio segment: {:.1f}s → {:.1f}s = {:.1f}s, {} beats", bounds.start_s,
                      bounds.end_s, job.data.analysed_duration_s, tracked.beats.size()));
}

}  // namespace

void stage_beats(JobContext& job) {
  const LogSink log = [&job](const std::string& line) { job.log(line); };
  job.data.analysed_audio = convert_song_to_wav(*job.settings.audio_path, job.services.tools, log);

  const auto neural = job.services.make_neural_tracker();
  AcquiredBeats tracked = acquire_beats(job.data.analysed_audio, *neural,
                                        job.services.make_classical_tracker(job.services.tools), log);
  apply_segment(job, tracked);

  job.log(fmt::format("BPM: {:.2f} | Beats: {} | Downbeats: {}", tempo_bpm(tracked.beats),
                      tracked.beats.size(), tracked.downbeats.size()));
  job.data.detected_beat_times = tracked.beats;
  job.data.standard_beat_times = std::move(tracked.standard_beats);
  job.data.grid = fit_beat_grid(tracked.beats, job.data.analysed_duration_s);
  if (const auto& fit = job.data.grid) {
    job.log(grid_log_line(*fit, tracked.beats.size()));
    if (fit->accepted) tracked.beats = fit->grid;
  }
  job.data.beat_times = std::move(tracked.beats);
  job.data.downbeat_times = std::move(tracked.downbeats);
}

void stage_bars(JobContext& job) {
  auto& data = job.data;
  data.bar_times = bar_times_for(data.beat_times, job.settings.ts_var);
  data.subdivision_times = compute_subdivisions(data.bar_times, job.settings.subdiv_var, data.beat_times);
  job.log(fmt::format("TS {} → {} bars, subdiv '{}' → {} points", job.settings.ts_var,
                      data.bar_times.size(), job.settings.subdiv_var, data.subdivision_times.size()));
  data.beat_frames = times_to_frames(data.beat_times, data.timeline_fps);
  data.upbeat_frames = times_to_frames(data.subdivision_times, data.timeline_fps);
  data.bar_frames = times_to_frames(data.bar_times, data.timeline_fps);
}

}  // namespace kestrun

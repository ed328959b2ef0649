// Stages from the header line to the song probe.

#include <fmt/format.h>

#include "app/core/errors.h"
#include "app/core/text_format.h"
#include "media/stream_info.h"
#include "media/timecode.h"
#include "pipeline/job_choices.h"
#include "pipeline/job_stages.h"
#include "pipeline/timeline_rate.h"

namespace kestrun {

void stage_check_settings(JobContext& job) { check_job_settings(job.settings); }

void stage_header(JobContext& job) {
  const auto& s = job.settings;
  job.log(fmt::format("\n=== {} | {} | unique={} | sens={:.2f} ===", s.pattern_var,
                      s.clip_order_var, bool_word(s.unique_var), s.sensitivity_var));
  job.log(s.clips_files.empty() ? "Modalità BEAT DETECTION ONLY (no video clips)" : "Analisi clip...");
}

void stage_probe_clips(JobContext& job) {
  for (const auto& path : job.settings.clips_files) {
    const VideoInfo info = get_video_info(path, job.services.tools);
    job.data.clips.push_back({path, info.total_frames, info.fps});
  }
}

void stage_sort_clips(JobContext& job) {
  if (job_clip_order(job.settings) != ClipOrder::chronological) return;
  job.log("Reading clip dates and timecodes...");
  const LogSink log = [&job](const std::string& line) { job.log(line); };
  job.data.clips = sort_clips_chronologically(job.data.clips, log, job.services.tools);
}

void stage_timeline_rate(JobContext& job) {
  const TimelineRateChoice choice = choose_timeline_fps(job.data.clips, job.settings.timeline_fps_var);
  job.data.timeline_fps = choice.fps;
  job.data.detected_fps = choice.detected;
  job.log(choice.log_line);
}

void stage_probe_song(JobContext& job) {
  if (!job.settings.audio_path) throw KestrunError(ErrorKind::invalid_value, "Audio richiesto");
  const std::string& song = *job.settings.audio_path;
  job.data.song_duration_s = get_audio_info(song, job.services.tools).duration_s;
  job.data.analysed_audio = song;
  job.data.analysed_duration_s = job.data.song_duration_s;
  job.log(fmt::format("Audio: {:.1f}s", job.data.song_duration_s));
}

}  // namespace kestrun

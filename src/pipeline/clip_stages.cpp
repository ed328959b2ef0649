// Stages from the header line to the song probe.

#include <fmt/format.h>

#include "app/core/errors.h"
#include "app/core/text_format.h"
#include "media/media_facts.h"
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
  const auto& paths = job.settings.clips_files;
  const std::vector<MediaFacts> facts = probe_media_facts_all(paths, job.services.tools);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    job.data.clips.push_back({paths[i], facts[i].video.total_frames, facts[i].video.fps});
    job.data.media_facts[paths[i]] = facts[i];
  }
}

void stage_sort_clips(JobContext& job) {
  if (job_clip_order(job.settings) != ClipOrder::chronological) return;
  job.log("Reading clip dates and timecodes...");
  const LogSink log = [&job](const std::string& line) { job.log(line); };
  std::vector<std::pair<ChronoKey, std::string>> keys;
  keys.reserve(job.data.clips.size());
  for (const auto& clip : job.data.clips) keys.push_back(chrono_key(job.data.media_facts.at(clip.path).tags, clip.path));
  job.data.clips = sort_clips_by_keys(job.data.clips, keys, log);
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
  const MediaFacts facts = probe_media_facts(song, job.services.tools);
  job.data.media_facts[song] = facts;
  job.data.song_duration_s = facts.audio.duration_s;
  job.data.analysed_audio = song;
  job.data.analysed_duration_s = job.data.song_duration_s;
  job.log(fmt::format("Audio: {:.1f}s", job.data.song_duration_s));
}

}  // namespace kestrun

// Stages from the header line to the song probe.

#include <optional>

#include <fmt/format.h>

#include "app/core/errors.h"
#include "app/core/text_format.h"
#include "media/media_facts.h"
#include "pipeline/clip_use.h"
#include "pipeline/job_choices.h"
#include "pipeline/job_stages.h"
#include "pipeline/timeline_rate.h"

namespace kestrun {

void stage_check_settings(JobContext& job) { check_job_settings(job.settings); }

void stage_header(JobContext& job) {
  const auto& s = job.settings;
  job.log(fmt::format("\n=== {} | {} | unique={} | sens={:.2f} ===", key_of(s.pattern_var),
                      key_of(s.clip_order_var), bool_word(s.unique_var), s.sensitivity_var));
  job.log(s.clips_files.empty() ? "Modalità BEAT DETECTION ONLY (no video clips)" : "Analisi clip...");
}

namespace {

// The paths with every file kept once, at its first place, however it is
// spelled; the others are logged.
std::vector<std::string> distinct_files(const std::vector<std::string>& paths, const LogSink& log) {
  // Repeats are settled before probing, so a file given twice is probed once. For a.mp4, b.mp4,
  // a.mp4 the copies are none, none, 0: the third is logged and a.mp4, b.mp4 remain in their
  // order.
  const auto copies = earlier_copies(paths);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (copies[i]) {
      // Empty facts are enough here, since the line for a repeated clip uses only the path. The
      // dereference holds because only a whole clip gives no line.
      log(*clip_use_log_line(ClipUse::repeated, {}, paths[i]));
    } else {
      kept.push_back(paths[i]);
    }
  }
  return kept;
}

// The clip as the job uses it, at its own rate; absent, with a line naming
// it, when the rules of clip_use leave it out. A clip cut short is used for
// the frames it holds, and the log says so.
std::optional<ClipInfo> usable_clip(const std::string& path, const MediaFacts& facts,
                                    const GenerationSettings& s, const LogSink& log) {
  const ClipUse use = clip_use(path, facts);
  if (auto line = clip_use_log_line(use, facts, path)) log(*line);
  if (left_out(use)) return std::nullopt;
  const VideoInfo& video = facts.video;
  // The frame count is above 0 here, as clip_use leaves out files without frames. 300 frames at 25
  // fps make 12 s, so trims of 5 s and 7 s already bring the warning; the clip stays in use all
  // the same.
  const double length_s = static_cast<double>(video.native_total_frames) / video.native_fps;
  if (s.trim_start_var + s.trim_end_var >= length_s) {
    log(fmt::format("⚠ The trims ({}s + {}s) are as long as the clip or longer ({:.2f}s): {}",
                    repr_real(s.trim_start_var), repr_real(s.trim_end_var), length_s, path));
  }
  return ClipInfo{path, video.native_total_frames, video.native_fps};
}

}  // namespace

void stage_probe_clips(JobContext& job) {
  const LogSink log = [&job](const std::string& line) { job.log(line); };
  const std::vector<std::string> paths = distinct_files(job.settings.clips_files, log);
  const std::vector<MediaFacts> facts = probe_media_facts_all(paths, job.services.tools);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Facts are kept for left-out clips too, and are matched to paths by index, so the probe
    // results must keep the order of the paths.
    job.data.media_facts[paths[i]] = facts[i];
    if (auto clip = usable_clip(paths[i], facts[i], job.settings, log))
      job.data.clips.push_back(std::move(*clip));
  }
  // No clips at all is a valid run, beat detection only. The job ends only when files were given
  // and none is usable; the count in the message excludes repeats.
  if (!paths.empty() && job.data.clips.empty()) {
    throw KestrunError(ErrorKind::unreadable_media,
                       fmt::format("none of the {} clips has video frames that can be read", paths.size()));
  }
}

void stage_sort_clips(JobContext& job) {
  if (job.settings.clip_order_var != ClipOrder::chronological) return;
  job.log("Reading clip dates and timecodes...");
  const LogSink log = [&job](const std::string& line) { job.log(line); };
  std::vector<std::pair<ChronoKey, std::string>> keys;
  keys.reserve(job.data.clips.size());
  // Keys are built in the order of the clips, one for each. The lookup throws on an unknown path,
  // so stage_probe_clips, which stores the facts of each clip it keeps, must have run before.
  for (const auto& clip : job.data.clips)
    keys.push_back(chrono_key(job.data.media_facts.at(clip.path).tags, clip.path));
  job.data.clips = sort_clips_by_keys(job.data.clips, keys, log);
}

// Must run after the clips are probed, since the choice looks at their rates, and before
// stage_bars, which turns beat, bar and subdivision times into frames at this rate.
void stage_timeline_rate(JobContext& job) {
  const TimelineRateChoice choice = choose_timeline_fps(job.data.clips, job.settings.timeline_fps_var);
  job.data.timeline_fps = choice.fps;
  job.data.detected_fps = choice.detected;
  job.log(choice.log_line);
}

void stage_probe_song(JobContext& job) {
  // Later stages such as stage_beats dereference the song path without a check, so a job without a
  // song has to end here.
  if (!job.settings.audio_path) throw KestrunError(ErrorKind::invalid_value, "Audio richiesto");
  const std::string& song = *job.settings.audio_path;
  const MediaFacts facts = probe_media_facts(song, job.services.tools);
  job.data.media_facts[song] = facts;
  job.data.song_duration_s = facts.audio.duration_s;
  job.data.analysed_audio = song;
  // The whole song counts as analysed until stage_beats lowers this to what really decodes or
  // narrows it to a chosen segment.
  job.data.analysed_duration_s = job.data.song_duration_s;
  job.log(fmt::format("Audio: {:.1f}s", job.data.song_duration_s));
}

}  // namespace kestrun

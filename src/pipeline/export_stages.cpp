// The job's export stages: output folder, timeline file, hand-off and dialog.

#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "app/core/errors.h"
#include "app/core/file_io.h"
#include "export/handoff.h"
#include "export/otio_writer.h"
#include "export/output_dir.h"
#include "export/output_name.h"
#include "export/timeline_path.h"
#include "pipeline/job_stages.h"

namespace kestrun {

namespace {

std::vector<std::string> distinct_clip_paths(const std::vector<EditEntry>& entries) {
  std::set<std::string> paths;
  for (const auto& entry : entries) {
    if (!entry.path.empty()) paths.insert(entry.path);
  }
  return {paths.begin(), paths.end()};
}

}  // namespace

void stage_output_path(JobContext& job) {
  const std::string& song = *job.settings.audio_path;
  const SystemAccess& system = job.services.system;
  const std::string folder =
      job.services.output_dir ? *job.services.output_dir
                              : resolve_output_dir(song, distinct_clip_paths(job.data.edit_entries), system);
  job.data.output_dir = folder;
  job.data.output_path = join_path(folder, otio_file_name(song), system.platform);
  job.log("Output dir: " + folder);
}

namespace {

// The writer's probes answered from what the job's own probes found; a file
// the job did not probe is probed now.
MediaProbe job_media_probe(const JobContext& job) {
  MediaProbe probe = system_media_probe(job.services.tools);
  probe.alias_folders.user_dir = user_alias_dir(job.services.system);
  probe.log = [&job](const std::string& line) { job.log(line); };
  const auto& facts = job.data.media_facts;
  probe.clip_timecode = [&facts, fallback = probe.clip_timecode](const std::string& path) {
    const auto found = facts.find(path);
    return found != facts.end() ? found->second.tags.timecode : fallback(path);
  };
  probe.video_info = [&facts, fallback = probe.video_info](const std::string& path) {
    const auto found = facts.find(path);
    if (found == facts.end()) return fallback(path);
    // The clip's frames at its own rate, as the edit sequence counts them.
    VideoInfo video = found->second.video;
    video.total_frames = video.native_total_frames;
    return video;
  };
  return probe;
}

// The file the timeline goes to: an earlier timeline of the same song is
// replaced, and the log says so; one of another song, or any other file, keeps
// its name and the new timeline takes the next free one. A read-only earlier
// timeline, or anything that is not a file (a folder, a device, a FIFO), is
// left as it is and the job ends.
std::string timeline_path(const JobContext& job) {
  const TimelinePathChoice choice =
      choose_timeline_path(*job.data.output_dir, *job.settings.audio_path, job.services.system.platform);
  if (choice.kept) {
    job.log(fmt::format("Keeping the existing timeline {} (not made from this song); this one is {}",
                        *choice.kept, choice.path));
  }
  if (choice.replaces) {
    if (is_read_only_file(choice.path)) {
      throw KestrunError(
          ErrorKind::os_error,
          fmt::format("the timeline \"{}\" already exists and is read-only; it was left as it is",
                      choice.path));
    }
    job.log("Replacing the existing timeline " + choice.path);
  }
  return choice.path;
}

}  // namespace

void stage_write_timeline(JobContext& job) {
  auto& data = job.data;
  job.log("Generating OTIO...");
  data.output_path = timeline_path(job);
  // The music clip starts where the analysed audio starts inside the user's
  // song, so a song segment lines up with its cuts and markers.
  MusicSegment music;
  if (data.segment) music = {data.segment->start_s, data.song_duration_s};
  const TimelineContent content{*job.settings.audio_path, data.analysed_duration_s, data.markers,
                                data.edit_entries,        data.timeline_fps,        music};
  job.outputs.add(*data.output_path, timeline_file_text(content, job_media_probe(job)));
}

void stage_outputs_in_place(JobContext& job) {
  if (job.services.more_outputs) job.services.more_outputs(job.settings, job.data, job.outputs);
  job.outputs.put_all_in_place();
  job.log("OTIO: " + *job.data.output_path);
}

void stage_hand_off(JobContext& job) {
  if (job.settings.auto_open_var) {
    const LogSink log = [&job](const std::string& line) { job.log(line); };
    open_in_resolve_and_reveal(*job.data.output_path, job.services.system, log);
  }
  job.host.show_post_export_dialog(*job.data.output_path, 100);
}

}  // namespace kestrun

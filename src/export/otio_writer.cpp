/*
 * Turns a list of cuts plus one song into an OTIO timeline and writes its text to disk. Control
 * runs from generate_otio through timeline_file_text to build_timeline, which probes the media and
 * fills one video and one audio track. Every time is a frame count paired with a rate: cuts use
 * the clip's own rate, while the song and its markers use the timeline's. File access for probing,
 * the alias folders and the log all come in through MediaProbe, so the clip builders run no probe
 * themselves.
 */
#include "export/otio_writer.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "app/core/file_io.h"
#include "app/core/numeric.h"
#include "media/timecode.h"

namespace kestrun {

namespace {

otio::RationalTime frames_at(double value, double rate) { return {value, rate}; }

// The clip's own rate, the timeline's when the entry has none.
double entry_rate(const EditEntry& entry, double timeline_fps) {
  return entry.clip_fps > 0.0 ? entry.clip_fps : timeline_fps;
}

// Length on the timeline, from the source frames when the entry has none.
long long entry_timeline_frames(const EditEntry& entry) {
  // endFrame is exclusive here: startFrame 10 and endFrame 34 give 24 frames.
  return entry.timeline_frames > 0 ? entry.timeline_frames : entry.endFrame - entry.startFrame;
}

// In frames at the clip's rate, counted from the file's first frame; video_clip adds the start
// timecode afterwards.
struct SourceSpan {
  double start = 0.0;
  double duration = 0.0;
};

// Keeps the span inside a file of `total` frames: a span running past the end
// moves back and keeps its length; one longer than the file becomes the whole
// file.
SourceSpan clamped_to_file(long long start, double duration, long long total) {
  const auto total_frames = static_cast<double>(total);
  if (static_cast<double>(start) + duration <= total_frames) {
    return {static_cast<double>(start), duration};
  }
  // The duration may be fractional, so it is rounded up before the start is worked out, which
  // keeps the start whole and the end inside the file. With 100 frames, start 90 and duration
  // 20.5, the start becomes 100 - 21 = 79 and the span ends at 99.5.
  if (duration <= total_frames) return {std::trunc(total_frames - std::ceil(duration)), duration};
  return {0.0, total_frames};
}

std::optional<otio::Marker> timeline_marker(std::size_t index, const TimelineMarker& marker,
                                            double audio_duration, double timeline_fps,
                                            long long first_frame) {
  // A marker exactly at the end of the music is kept.
  if (marker.time > audio_duration) return std::nullopt;
  otio::Marker out;
  out.name = marker.name.empty() ? fmt::format("Beat {}", index + 1) : marker.name;
  // Marker times count from the start of the edited music, but the marked range is in song file
  // frames like the clip's source range, hence the added first_frame.
  const auto frame = static_cast<double>(first_frame + time_to_frame(marker.time, timeline_fps));
  out.marked_range = {frames_at(frame, timeline_fps), frames_at(1.0, timeline_fps)};
  out.color = marker_color_for(marker.color);
  return out;
}

}  // namespace

MediaProbe system_media_probe(const ToolLocator& tools) {
  // The lambdas hold their own copy of the locator, because `tools` may be a temporary from the
  // default argument and the probe outlives this call.
  return {[tools](const std::string& path) { return get_clip_timecode(path, tools); },
          [tools](const std::string& path) { return get_video_info(path, tools); },
          system_alias_folders(),
          {}};
}

FileTcInfo file_tc_info(const std::string& path, double clip_rate, const MediaProbe& probe) {
  FileTcInfo info;
  // Without a timecode tc stays 0. Only the stream probe below is guarded, so an exception from
  // clip_timecode reaches the caller.
  if (const auto timecode = probe.clip_timecode(path)) info.tc = tc_to_frames(*timecode, clip_rate);
  try {
    info.total = probe.video_info(path).total_frames;
  } catch (...) {
    info.total = 0;
  }
  return info;
}

otio::MarkerColor marker_color_for(std::string_view color) {
  if (color == "Blue") return otio::MarkerColor::Blue;
  if (color == "Yellow") return otio::MarkerColor::Yellow;
  if (color == "Red") return otio::MarkerColor::Red;
  if (color == "Green") return otio::MarkerColor::Green;
  if (color == "Cyan") return otio::MarkerColor::Cyan;
  if (color == "Magenta") return otio::MarkerColor::Magenta;
  return otio::MarkerColor::Blue;
}

otio::Clip video_clip(std::size_t index, const EditEntry& entry, const FileTcInfo& file, double timeline_fps,
                      const MediaProbe& probe) {
  const double rate = entry_rate(entry, timeline_fps);
  const long long start = entry.startFrame;
  const auto length = static_cast<double>(entry_timeline_frames(entry));
  // Not rounded: the clip lasts exactly its timeline frames at 100% speed.
  const double duration = length * (rate / timeline_fps);
  long long total = file.total;
  // With an unknown length, the file is taken to be just long enough for this cut, so the clamp
  // leaves the span alone: start 100 and duration 48.5 give 149 frames.
  if (total <= 0) total = std::max(start + static_cast<long long>(std::trunc(duration)) + 1, 1LL);
  const SourceSpan span = clamped_to_file(start, duration, total);
  const auto tc = static_cast<double>(file.tc);

  otio::Clip clip;
  clip.name = fmt::format("Cut {}", index);
  clip.media_reference = otio::ExternalReference{
      to_file_url(entry.path, probe.alias_folders, probe.log),
      otio::TimeRange{frames_at(tc, rate), frames_at(static_cast<double>(total), rate)}};
  // Both ranges count from the file's start timecode. With tc 86400 and a span starting at 48, the
  // source starts at 86448; leaving tc out of either one would put the cut outside the available
  // range.
  clip.source_range = otio::TimeRange{frames_at(tc + span.start, rate), frames_at(span.duration, rate)};
  return clip;
}

long long music_clip_frames(double audio_duration, double timeline_fps) {
  return round_half_even(audio_duration * timeline_fps);
}

otio::Clip music_clip(const std::string& audio_path, double audio_duration,
                      const std::vector<TimelineMarker>& beats_list, double timeline_fps,
                      const MediaProbe& probe, const MusicSegment& segment) {
  const long long frames = music_clip_frames(audio_duration, timeline_fps);
  const long long first = round_half_even(segment.start_s * timeline_fps);
  // The available range must cover the source range even when song_length_s is 0 or too short. At
  // 30 fps, a start of 10 s and 20 s of music need 300 + 600 = 900 frames; a 60 s song raises that
  // to 1800.
  const long long file_frames =
      std::max(first + frames, round_half_even(segment.song_length_s * timeline_fps));
  const otio::TimeRange source{frames_at(static_cast<double>(first), timeline_fps),
                               frames_at(static_cast<double>(frames), timeline_fps)};
  const otio::TimeRange available{frames_at(0.0, timeline_fps),
                                  frames_at(static_cast<double>(file_frames), timeline_fps)};
  otio::Clip clip;
  clip.name = MUSIC_CLIP_NAME;
  clip.media_reference =
      otio::ExternalReference{to_file_url(audio_path, probe.alias_folders, probe.log), available};
  clip.source_range = source;
  for (std::size_t i = 0; i < beats_list.size(); ++i) {
    // The index is the position in the full list, so skipped markers still count in the "Beat"
    // numbers.
    if (auto marker = timeline_marker(i, beats_list[i], audio_duration, timeline_fps, first)) {
      clip.markers.push_back(std::move(*marker));
    }
  }
  return clip;
}

otio::Timeline build_timeline(const TimelineContent& content, const MediaProbe& probe) {
  const double timeline_fps = content.timeline_fps;
  const std::vector<EditEntry>& edit_entries = content.edit_entries;
  otio::Track video{std::string(VIDEO_TRACK_NAME), std::string(otio::TRACK_KIND_VIDEO), {}};
  std::map<std::string, FileTcInfo> files;  // probed once per distinct path
  for (std::size_t i = 0; i < edit_entries.size(); ++i) {
    const EditEntry& entry = edit_entries[i];
    auto found = files.find(entry.path);
    if (found == files.end()) {
      found =
          files.emplace(entry.path, file_tc_info(entry.path, entry_rate(entry, timeline_fps), probe)).first;
    }
    video.children.push_back(video_clip(i, entry, found->second, timeline_fps, probe));
  }
  otio::Track audio{std::string(AUDIO_TRACK_NAME), std::string(otio::TRACK_KIND_AUDIO), {}};
  audio.children.push_back(music_clip(content.audio_path, content.audio_duration_s, content.markers,
                                      timeline_fps, probe, content.segment));

  return {std::string(TIMELINE_NAME), frames_at(0.0, timeline_fps), {std::move(video), std::move(audio)}};
}

std::string timeline_file_text(const TimelineContent& content, const MediaProbe& probe) {
  return otio::to_json_text(build_timeline(content, probe));
}

void generate_otio(const TimelineContent& content, const std::string& output_path, const MediaProbe& probe) {
  write_file_atomically(output_path, timeline_file_text(content, probe));
}

}  // namespace kestrun

#pragma once

// The timeline file: one video track of cuts, one audio track with the song
// and its markers, written as a native .otio file.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/types.h"
#include "export/media_url.h"
#include "export/otio_json.h"
#include "media/stream_info.h"

namespace kestrun {

inline constexpr std::string_view TIMELINE_NAME = "Kestrun Beat-Sync";
inline constexpr std::string_view VIDEO_TRACK_NAME = "V1";
inline constexpr std::string_view AUDIO_TRACK_NAME = "A1";
inline constexpr std::string_view MUSIC_CLIP_NAME = "Music";

// The media probes the writer uses; the defaults run ffprobe.
struct MediaProbe {
  // The clip's start timecode text, absent when it has none.
  std::function<std::optional<std::string>(const std::string& path)> clip_timecode;
  // Stream facts; may throw when the probe cannot run.
  std::function<VideoInfo(const std::string& path)> video_info;
  // Where ASCII aliases go when the media's own folder cannot hold them.
  AliasFolders alias_folders;
  // Receives a line for every ASCII alias made; may be empty.
  LogSink log;
};

// ffprobe found through `tools` (the job's own lookup), aliases in the
// user's alias folder and, as a last resort, the system's temporary folder.
MediaProbe system_media_probe(const ToolLocator& tools = system_tool_locator());

// What the writer needs to know about one media file.
struct FileTcInfo {
  long long tc = 0;     // start timecode in frames at the clip rate, 0 without one
  long long total = 0;  // frame count, 0 when unknown
};

// Probes one file: its timecode read at `clip_rate`, its frame count (0 when
// the stream probe fails).
FileTcInfo file_tc_info(const std::string& path, double clip_rate, const MediaProbe& probe);

// "Yellow" -> YELLOW ...; any other text (case matters) -> BLUE.
otio::MarkerColor marker_color_for(std::string_view color);

// The video clip "Cut {index}" of one entry, with the file's facts.
otio::Clip video_clip(std::size_t index, const EditEntry& entry, const FileTcInfo& file, double timeline_fps,
                      const MediaProbe& probe);

// Where the edited music starts inside the song file, when only a segment of
// the song is used. The default is the whole song from its start.
struct MusicSegment {
  double start_s = 0.0;        // segment start in the song file
  double song_length_s = 0.0;  // the song file's full length
};

// Timeline frames of the music clip: the duration at the timeline rate,
// nearest, halves to even.
long long music_clip_frames(double audio_duration, double timeline_fps);

// The song's clip "Music", `audio_duration` seconds long, with the markers
// that fall within it. With a segment, the clip's source range starts at the
// segment start in the song file and the markers (which count from the
// segment start) move with it.
otio::Clip music_clip(const std::string& audio_path, double audio_duration,
                      const std::vector<TimelineMarker>& beats_list, double timeline_fps,
                      const MediaProbe& probe, const MusicSegment& segment = {});

// What a timeline is made of.
struct TimelineContent {
  std::string audio_path;               // the song file
  double audio_duration_s = 0.0;        // length of the edited music
  std::vector<TimelineMarker> markers;  // seconds from the start of the edited music
  std::vector<EditEntry> edit_entries;  // the video track, in order
  double timeline_fps = 30.0;
  MusicSegment segment;  // where the edited music starts in the song file
};

// The whole timeline; every distinct media path is probed once.
otio::Timeline build_timeline(const TimelineContent& content, const MediaProbe& probe);

// The text of the timeline's .otio file.
std::string timeline_file_text(const TimelineContent& content,
                               const MediaProbe& probe = system_media_probe());

// Builds the timeline and writes it to `output_path`, replacing an existing
// file only once the new one is complete. Throws KestrunError when the file
// cannot be written.
void generate_otio(const TimelineContent& content, const std::string& output_path,
                   const MediaProbe& probe = system_media_probe());

}  // namespace kestrun

#pragma once

// Stream facts of clips and songs, read with ffprobe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/process_types.h"
#include "media/ff_tool.h"

namespace kestrun {

struct VideoInfo {
  double duration_s = 0.0;
  double fps = 30.0;  // within 10..120
  long long total_frames = 0;
  // The stream's own rate, also outside 10..120 (a 240 fps slow-motion clip),
  // and the frame count at that rate; 30.0 and 0 when they cannot be read.
  double native_fps = 30.0;
  long long native_total_frames = 0;
};

struct AudioInfo {
  double duration_s = 0.0;  // 0.0: no duration found
  int sample_rate = 44100;
  int channels = 2;
};

// The most of ffprobe's answer that is read. A real file's facts take a few
// kilobytes; a damaged or hostile one can make ffprobe print without end.
inline constexpr std::size_t kProbeOutputLimitBytes = 16U << 20U;

// How every ffprobe run of this program is started: its answer read up to
// kProbeOutputLimitBytes, the run ended when it hangs (kChildSilenceLimitS),
// and at most `time_limit_s` long when one is given.
ProcessOptions probe_options(std::optional<double> time_limit_s = std::nullopt);

// The ffprobe command lines, program first.
std::vector<std::string> video_probe_command(const std::string& ffprobe, const std::string& path);

// ffprobe on the first video stream of `path`, printing `entries`
// ("stream=…", "packet=…") one "key=value" a line.
std::vector<std::string> first_video_entries_command(const std::string& ffprobe, const std::string& entries,
                                                     const std::string& path);
std::vector<std::string> audio_probe_command(const std::string& ffprobe, const std::string& path);

// Reading ffprobe's "key=value" output; missing or unparsable fields keep
// their defaults.
VideoInfo parse_video_info(std::string_view output);
AudioInfo parse_audio_info(std::string_view output);

// The frame rate of an "r_frame_rate" value: "30000/1001", "25/1" or a plain
// number; 30.0 when it cannot be read or the denominator is not positive.
double parse_frame_rate(std::string_view value);

// Probe a clip's first video stream. Throws when ffprobe cannot be started,
// hangs or floods its output.
VideoInfo get_video_info(const std::string& path, const ToolLocator& tools = system_tool_locator());

// Probe every stream of a song. Throws like get_video_info.
AudioInfo get_audio_info(const std::string& path, const ToolLocator& tools = system_tool_locator());

}  // namespace kestrun

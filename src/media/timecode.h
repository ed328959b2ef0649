#pragma once

// Shooting times and embedded start timecodes, read with ffprobe.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/types.h"
#include "media/ff_tool.h"

namespace kestrun {

// "^\d{2}:\d{2}:\d{2}[:;]\d{2}$"; a semicolon marks drop-frame timecode.
bool matches_tc_re(std::string_view text);

// The clip's start timecode from the tags of the container and of every
// stream; absent when there is none, on a time-out (10 s) or on any failure.
std::optional<std::string> get_clip_timecode(const std::string& path,
                                             const ToolLocator& tools = system_tool_locator());

// Frames from 00:00:00:00 for a timecode at the clip's rate `fps`.
long long tc_to_frames(std::string_view tc_str, double fps);

struct ChronoKey {
  double when = 0.0;  // seconds since the Unix epoch
  double tie = 0.0;   // time of day of the start timecode, whole seconds
};

// (key, source label): "creation_time", "mtime" or "unknown".
std::pair<ChronoKey, std::string> _probe_chrono(const std::string& path,
                                                const ToolLocator& tools = system_tool_locator());

// The clips in shooting order, probing at most eight at a time; logs its two
// lines to `log` (standard output when absent).
std::vector<ClipInfo> sort_clips_chronologically(const std::vector<ClipInfo>& clips_info,
                                                 const LogSink& log,
                                                 const ToolLocator& tools = system_tool_locator());

}  // namespace kestrun

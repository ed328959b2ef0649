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

// The first line of that probe's output that is a timecode once its
// surrounding white space is removed; absent when there is none.
std::optional<std::string> parse_timecode_output(std::string_view output);

// Frames from 00:00:00:00 for a timecode at the clip's rate `fps`: the first
// four ":"- or ";"-separated fields as hours, minutes, seconds and frames. 0
// when there are fewer fields or one is not a whole number of at most nine
// digits.
long long tc_to_frames(std::string_view tc_str, double fps);

struct ChronoKey {
  double when = 0.0;  // seconds since the Unix epoch
  double tie = 0.0;   // time of day of the start timecode, whole seconds
};

// What one chronology probe found in ffprobe's output; absent when not there.
struct ChronoFacts {
  std::optional<std::string> creation_time;  // the first non-empty, non-"N/A" value
  std::optional<std::string> timecode;       // the first value that is a timecode
};

// The ffprobe command line of the chronology probe, program first: the
// creation time and the timecode of the container and of every stream.
std::vector<std::string> chrono_probe_command(const std::string& ffprobe, const std::string& path);

// Reads "key=value" lines; keys count by their lower-case ending
// ("TAG:creation_time", "TAG:timecode"), whatever prefix comes before it.
ChronoFacts parse_chrono_output(std::string_view output);

// Seconds since the Unix epoch of an ISO 8601 date and time:
// "YYYY-MM-DD", optionally followed by "T" or a blank and "HH:MM[:SS[.fff]]",
// optionally followed by "Z" or a numeric offset ("+02:00", "+0200", "-05").
// Without an offset the text is local time. Absent when it cannot be read.
std::optional<double> parse_iso8601(std::string_view text);

// Time of day of a timecode in whole seconds (frames ignored); the text must
// match `matches_tc_re`.
double timecode_seconds_of_day(std::string_view tc);

// "{n} from {source}" per source label, the most frequent first, equal counts
// in the order of their first appearance, joined by ", ".
std::string chrono_source_detail(const std::vector<std::string>& labels);

// (key, source label) of a clip from the facts its probe found and, failing
// a creation time, its file date: "creation_time", "mtime" or "unknown".
std::pair<ChronoKey, std::string> chrono_key(const ChronoFacts& facts, const std::string& path);

// (key, source label) from one chronology probe of the clip.
std::pair<ChronoKey, std::string> probe_chrono(const std::string& path,
                                               const ToolLocator& tools = system_tool_locator());

// The clips in shooting order, probing media_probes_at_once() clips at a
// time; logs its two lines to `log` (standard output when absent).
std::vector<ClipInfo> sort_clips_chronologically(const std::vector<ClipInfo>& clips_info, const LogSink& log,
                                                 const ToolLocator& tools = system_tool_locator());

// The same with every clip's key already known (`keys[i]` for `clips_info[i]`).
std::vector<ClipInfo> sort_clips_by_keys(const std::vector<ClipInfo>& clips_info,
                                         const std::vector<std::pair<ChronoKey, std::string>>& keys,
                                         const LogSink& log);

}  // namespace kestrun

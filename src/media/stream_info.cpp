/*
 * Asks ffprobe for the facts of a clip or song and turns its "key=value" answer into a struct. A
 * get function locates the tool, builds the command line, runs it and hands the text to the
 * matching parse function, which visits the lines and overwrites a default for each value it can
 * read. Bad text therefore never raises an error of its own; exceptions come from finding or
 * running the tool. Command building and parsing start no process, so both work on plain strings.
 */
#include "media/stream_info.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "app/core/text_format.h"
#include "media/process.h"

namespace kestrun {

namespace {

// A duration in seconds: a finite number not below zero; "inf", "nan" and a
// negative value (a damaged file's) are no duration.
std::optional<double> parse_duration(std::string_view text) {
  const auto value = parse_real(text);
  return value && std::isfinite(*value) && *value >= 0.0 ? value : std::nullopt;
}

// A decimal integer with optional sign and surrounding white space, or nothing.
template <class Int>
std::optional<Int> parse_integer(std::string_view text) {
  std::string_view value = trim_ascii(text);
  // std::from_chars accepts a leading minus but no plus, so the plus has to go first.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  Int parsed{};
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  // Text left over after the digits rejects the whole value ("48000 Hz"), and so does a number too
  // large for Int, which from_chars reports through ec.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return parsed;
}

// Calls on_field(key, value) for every "key=value" line; the value is the text
// after the first "=" up to the next one.
template <class OnField>
void for_each_field(std::string_view output, OnField on_field) {
  for (const std::string_view line : split_lines(trim_ascii(output))) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    value = value.substr(0, value.find('='));
    on_field(key, value);
  }
}

std::string run_probe(const std::vector<std::string>& command) {
  // The exit status is not examined: whatever was printed gets parsed. No overall time limit is
  // set here, only the silence and output limits.
  return run_process(command, probe_options()).out;
}

}  // namespace

ProcessOptions probe_options(std::optional<double> time_limit_s) {
  ProcessOptions options;
  options.timeout_s = time_limit_s;
  options.silence_limit_s = kChildSilenceLimitS;
  options.output_limit_bytes = kProbeOutputLimitBytes;
  return options;
}

double parse_frame_rate(std::string_view value) {
  constexpr double kDefault = 30.0;
  const auto slash = value.find('/');
  if (slash == std::string_view::npos) return parse_real(value).value_or(kDefault);
  const std::string_view num_text = value.substr(0, slash);
  const std::string_view den_text = value.substr(slash + 1);
  if (den_text.find('/') != std::string_view::npos) return kDefault;
  const auto num = parse_real(num_text);
  const auto den = parse_real(den_text);
  if (!num || !den) return kDefault;
  // "30000/1001" gives about 29.97; "0/0" has no positive denominator and gives 30.0.
  return *den > 0 ? *num / *den : kDefault;
}

std::vector<std::string> first_video_entries_command(const std::string& ffprobe, const std::string& entries,
                                                     const std::string& path) {
  // "v:0" keeps later video streams out of the answer, and noprint_wrappers drops the section
  // header lines, leaving the bare fields that the parser expects.
  return {ffprobe,
          "-v",
          "error",
          "-select_streams",
          "v:0",
          "-show_entries",
          entries,
          "-of",
          "default=noprint_wrappers=1",
          path};
}

std::vector<std::string> video_probe_command(const std::string& ffprobe, const std::string& path) {
  return first_video_entries_command(ffprobe, "stream=duration,r_frame_rate,nb_frames", path);
}

// Without a stream selection every stream answers, so a key can come more than once;
// parse_audio_info then keeps the last readable value.
std::vector<std::string> audio_probe_command(const std::string& ffprobe, const std::string& path) {
  return {ffprobe,
          "-v",
          "error",
          "-show_entries",
          "stream=duration,sample_rate,channels",
          "-of",
          "default=noprint_wrappers=1",
          path};
}

VideoInfo parse_video_info(std::string_view output) {
  VideoInfo info;
  for_each_field(output, [&](std::string_view key, std::string_view value) {
    if (key == "duration") {
      if (auto v = parse_duration(value)) info.duration_s = *v;
    } else if (key == "r_frame_rate") {
      info.fps = parse_frame_rate(value);
    } else if (key == "nb_frames") {
      // A negative count is no count.
      if (auto v = parse_integer<long long>(value); v && *v >= 0) info.total_frames = *v;
    }
  });
  // Has to come before fps is forced into range below, or the clip's own rate would be lost.
  info.native_fps = std::isfinite(info.fps) && info.fps > 0.0 ? info.fps : 30.0;
  // A rate out of range becomes 30, not the nearest bound: 240 turns into 30, not 120. The negated
  // test also catches NaN, for which both comparisons are false.
  if (!(info.fps >= 10.0 && info.fps <= 120.0)) info.fps = 30.0;
  // Beyond this a frame count is no real clip's (and would not fit the type).
  constexpr double kMaxFrames = 1e15;
  const auto frames_at = [&](double fps) {
    // The limit is checked before the cast, since converting a double that does not fit a long
    // long is undefined. A duration of 10.5 s at 29.97 fps is 314.685, so 314 frames.
    return info.duration_s > 0 && info.duration_s * fps < kMaxFrames
               ? static_cast<long long>(std::trunc(info.duration_s * fps))
               : 0LL;
  };
  // Reads total_frames before the next line may fill it with an estimate at the forced rate. For a
  // 10 s clip at 240 fps without nb_frames, the native count is 2400 and the other 300; a count
  // that ffprobe did give serves for both.
  info.native_total_frames = info.total_frames != 0 ? info.total_frames : frames_at(info.native_fps);
  if (info.total_frames == 0) info.total_frames = frames_at(info.fps);
  return info;
}

AudioInfo parse_audio_info(std::string_view output) {
  AudioInfo info;
  for_each_field(output, [&](std::string_view key, std::string_view value) {
    if (key == "duration") {
      if (auto v = parse_duration(value)) info.duration_s = *v;
    } else if (key == "sample_rate") {
      if (auto v = parse_integer<int>(value)) info.sample_rate = *v;
    } else if (key == "channels") {
      if (auto v = parse_integer<int>(value)) info.channels = *v;
    }
  });
  return info;
}

VideoInfo get_video_info(const std::string& path, const ToolLocator& tools) {
  return parse_video_info(run_probe(video_probe_command(tools("ffprobe"), path)));
}

AudioInfo get_audio_info(const std::string& path, const ToolLocator& tools) {
  return parse_audio_info(run_probe(audio_probe_command(tools("ffprobe"), path)));
}

}  // namespace kestrun

#include "media/media_facts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "app/core/errors.h"
#include "app/core/text_format.h"
#include "app/core/threads.h"
#include "media/process.h"

namespace kestrun {

namespace {

constexpr double kProbeTimeLimitS = 10.0;

// The "key=value" lines of one output section, as a probe of its own would
// have printed them.
struct Section {
  std::string kind;  // "STREAM" or "FORMAT"
  // Views that own no text: the output they point into must outlive the section.
  std::vector<std::string_view> lines;
};

// Top-level sections only; lines of sections nested in them are left out.
std::vector<Section> sections_of(std::string_view output) {
  std::vector<Section> sections;
  // Counts open sections. "[STREAM]" raises it to 1 and starts an entry, a section nested inside
  // raises it to 2 so that its lines are passed over, and the nested closing line brings it back
  // to 1, where lines go to the same stream again.
  int depth = 0;
  for (std::string_view line : split_lines(output)) {
    line = trim_ascii(line);
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      if (line[1] == '/') {
        // Held at 0 so that a stray closing line cannot make the next top-level section look
        // nested.
        depth = std::max(0, depth - 1);
      } else if (++depth == 1) {
        sections.push_back({std::string(line.substr(1, line.size() - 2)), {}});
      }
      continue;
    }
    // Depth 1 is only reached through a section already added, so back() has an element.
    if (depth == 1 && !line.empty()) sections.back().lines.push_back(line);
  }
  return sections;
}

bool is_tag_line(std::string_view line) { return line.starts_with("TAG:"); }

// For "TAG:timecode=01:00:00:00" the key is "TAG:timecode", so tags do not match the plain stream
// keys. A line without "=" is its own key as a whole.
std::string_view key_of_line(std::string_view line) { return line.substr(0, line.find('=')); }

// The lines of a section whose key is one of `keys`, joined as one output.
template <std::size_t N>
void append_fields(std::string& out, const Section& section, const std::array<std::string_view, N>& keys) {
  // Lines keep the order in which ffprobe printed them, not the order of the keys.
  for (const std::string_view line : section.lines) {
    if (std::find(keys.begin(), keys.end(), key_of_line(line)) == keys.end()) continue;
    out.append(line);
    out += '\n';
  }
}

bool is_video_stream(const Section& section) {
  return section.kind == "STREAM" && std::find(section.lines.begin(), section.lines.end(),
                                               std::string_view("codec_type=video")) != section.lines.end();
}

// Everything the job needs of a file, in one ffprobe run.
constexpr char kMediaFactEntries[] =
    "stream=codec_type,duration,r_frame_rate,nb_frames,bit_rate,sample_rate,channels:"
    "stream_tags=creation_time,timecode,duration:format=duration,size:format_tags=creation_time,timecode";

// The number a section gives for `key`, when it gives one.
std::optional<double> number_field(const Section& section, std::string_view key) {
  for (const std::string_view line : section.lines) {
    if (key_of_line(line) == key) return parse_real(line.substr(key.size() + 1));
  }
  return std::nullopt;
}

bool positive(const std::optional<double>& value) { return value && std::isfinite(*value) && *value > 0.0; }

// The container's own "duration=" line, when it has one.
std::optional<std::string_view> container_duration_line(const std::vector<Section>& sections) {
  for (const Section& section : sections) {
    if (section.kind != "FORMAT") continue;
    for (const std::string_view line : section.lines) {
      if (key_of_line(line) == "duration") return line;
    }
  }
  return std::nullopt;
}

// Seconds of a Matroska "DURATION" tag, "01:02:03.500000000".
std::optional<double> clock_seconds(std::string_view text) {
  const auto first = text.find(':');
  const auto second = text.find(':', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  const auto hours = parse_real(text.substr(0, first));
  const auto minutes = parse_real(text.substr(first + 1, second - first - 1));
  const auto seconds = parse_real(text.substr(second + 1));
  if (!hours || !minutes || !seconds) return std::nullopt;
  const double total = *hours * 3600.0 + *minutes * 60.0 + *seconds;
  return std::isfinite(total) && total >= 0.0 ? std::optional<double>(total) : std::nullopt;
}

// A stream's length as its "DURATION" tag tells it (Matroska keeps one per
// stream), as a "duration=" line.
std::optional<std::string> tagged_duration_line(const Section& stream) {
  for (const std::string_view line : stream.lines) {
    if (ascii_lower(key_of_line(line)) != "tag:duration") continue;
    if (const auto seconds = clock_seconds(line.substr(line.find('=') + 1))) {
      return fmt::format("duration={}", repr_real(*seconds));
    }
  }
  return std::nullopt;
}

// The frames of `video` cut down to the first `present`.
void keep_first_frames(VideoInfo& video, long long present) {
  const double share = static_cast<double>(present) / static_cast<double>(video.native_total_frames);
  video.total_frames = static_cast<long long>(std::trunc(static_cast<double>(video.total_frames) * share));
  video.native_total_frames = present;
  video.duration_s = static_cast<double>(present) / video.native_fps;
}

// How many whole frames the file holds, when it may be cut short.
std::optional<long long> count_whole_frames(const std::string& path, const ToolLocator& tools) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  WholePacketCounter counter(size);
  // The answer is counted as it comes, never kept, so its length is no
  // matter; ffprobe reads the whole file, so no time limit fits every file.
  ProcessOptions options = probe_options();
  options.output_limit_bytes.reset();
  options.collect_output = false;
  options.on_output = [&counter](std::string_view piece) { counter.feed(piece); };
  const ProcessResult result = run_process(video_packets_command(tools("ffprobe"), path), options);
  if (result.exit_code != 0) return std::nullopt;
  return counter.count();
}

}  // namespace

// The default output format is needed here: it prints the "[STREAM]" and "[/STREAM]" lines that
// sections_of splits on.
std::vector<std::string> media_facts_command(const std::string& ffprobe, const std::string& path) {
  return {ffprobe, "-v", "error", "-show_entries", kMediaFactEntries, "-of", "default", path};
}

MediaFacts parse_media_facts(std::string_view output) {
  static constexpr std::array<std::string_view, 3> kVideoKeys = {"duration", "r_frame_rate", "nb_frames"};
  static constexpr std::array<std::string_view, 3> kAudioKeys = {"duration", "sample_rate", "channels"};
  const std::vector<Section> sections = sections_of(output);

  std::string video_lines;
  const auto first_video = std::find_if(sections.begin(), sections.end(), is_video_stream);
  if (first_video != sections.end()) {
    // A stream without a duration of its own (as Matroska files have them)
    // has its tagged one, or else the container's, which is that of the
    // longest stream: each line replaces the one before it.
    if (const auto container = container_duration_line(sections)) {
      video_lines.append(*container);
      video_lines += '\n';
    }
    if (const auto tagged = tagged_duration_line(*first_video)) video_lines += *tagged + '\n';
    append_fields(video_lines, *first_video, kVideoKeys);
  }

  std::string audio_lines;
  std::string tag_lines;
  for (const Section& section : sections) {
    if (section.kind == "STREAM") append_fields(audio_lines, section, kAudioKeys);
  }
  // Streams first, then the container, as ffprobe prints them for the tag probes.
  for (const char* kind : {"STREAM", "FORMAT"}) {
    for (const Section& section : sections) {
      if (section.kind != kind) continue;
      for (const std::string_view line : section.lines) {
        if (!is_tag_line(line)) continue;
        tag_lines.append(line);
        tag_lines += '\n';
      }
    }
  }
  return {first_video != sections.end(), parse_video_info(video_lines), parse_audio_info(audio_lines),
          parse_chrono_output(tag_lines)};
}

bool may_be_cut_short(std::string_view output) {
  double claimed_bytes = 0.0;
  std::optional<double> file_size;
  for (const Section& section : sections_of(output)) {
    if (section.kind == "FORMAT") {
      if (const auto size = number_field(section, "size"); positive(size)) file_size = size;
    } else if (section.kind == "STREAM") {
      const auto bit_rate = number_field(section, "bit_rate");
      const auto duration = number_field(section, "duration");
      if (positive(bit_rate) && positive(duration)) claimed_bytes += *bit_rate * *duration / 8.0;
    }
  }
  return file_size && claimed_bytes > *file_size;
}

std::vector<std::string> video_packets_command(const std::string& ffprobe, const std::string& path) {
  return first_video_entries_command(ffprobe, "packet=size,pos", path);
}

void WholePacketCounter::feed(std::string_view piece) {
  while (!piece.empty()) {
    const auto end = piece.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(piece);
      return;
    }
    partial_.append(piece.substr(0, end));
    line(partial_);
    partial_.clear();
    piece.remove_prefix(end + 1);
  }
}

void WholePacketCounter::line(std::string_view text) {
  // ffprobe prints each packet's size before its position.
  const auto number = [](std::string_view value) -> std::optional<unsigned long long> {
    unsigned long long parsed = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return parsed;
  };
  text = trim_ascii(text);
  if (text.starts_with("size=")) {
    size_ = number(text.substr(5));
  } else if (text.starts_with("pos=")) {
    const auto pos = number(text.substr(4));
    // A packet whose place is not told cannot be checked: it counts.
    if (!pos || !size_ || *pos + *size_ < file_size_) ++count_;
    size_.reset();
  }
}

MediaFacts probe_media_facts(const std::string& path, const ToolLocator& tools) {
  try {
    const ProcessResult result =
        run_process(media_facts_command(tools("ffprobe"), path), probe_options(kProbeTimeLimitS));
    const std::string_view output = result.timed_out ? std::string_view() : std::string_view(result.out);
    MediaFacts facts = parse_media_facts(output);
    if (facts.has_video_stream && facts.video.native_total_frames > 0 && may_be_cut_short(output)) {
      const auto whole = count_whole_frames(path, tools);
      if (whole && *whole < facts.video.native_total_frames) {
        facts.claimed_frames = facts.video.native_total_frames;
        keep_first_frames(facts.video, *whole);
      }
    }
    return facts;
  } catch (const KestrunError& error) {
    if (error.kind() != ErrorKind::called_process) throw;
    throw KestrunError(ErrorKind::called_process, fmt::format("cannot probe \"{}\": {}", path, error.what()));
  }
}

std::vector<MediaFacts> probe_media_facts_all(const std::vector<std::string>& paths, const ToolLocator& tools,
                                              std::size_t max_parallel) {
  std::vector<MediaFacts> facts(paths.size());
  run_indexed_in_parallel(paths.size(), max_parallel > 0 ? max_parallel : media_probes_at_once(),
                          [&](std::size_t i) { facts[i] = probe_media_facts(paths[i], tools); });
  return facts;
}

}  // namespace kestrun

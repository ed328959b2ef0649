/*
 * Gathers the facts of a media file by running ffprobe once and sorting its sectioned text into
 * video, audio and tag lines. Each group goes to its own parser as if it were the output of a
 * separate probe. Many files are probed in parallel, with one result slot for each path.
 */
#include "media/media_facts.h"

#include <algorithm>
#include <array>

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
    "stream=codec_type,duration,r_frame_rate,nb_frames,sample_rate,channels:"
    "stream_tags=creation_time,timecode:format_tags=creation_time,timecode";

}  // namespace

// The default output format is needed here: it prints the "[STREAM]" and "[/STREAM]" lines that
// sections_of splits on.
std::vector<std::string> media_facts_command(const std::string& ffprobe, const std::string& path) {
  return {ffprobe, "-v", "error", "-show_entries", kMediaFactEntries, "-of", "default", path};
}

MediaFacts parse_media_facts(std::string_view output) {
  static constexpr std::array<std::string_view, 3> kVideoKeys = {"duration", "r_frame_rate", "nb_frames"};
  // The duration key is in both lists, so a video stream's duration also reaches the audio parser,
  // in stream order.
  static constexpr std::array<std::string_view, 3> kAudioKeys = {"duration", "sample_rate", "channels"};
  const std::vector<Section> sections = sections_of(output);

  std::string video_lines;
  // Fields of later video streams are left out, so values of two streams do not mix.
  const auto first_video = std::find_if(sections.begin(), sections.end(), is_video_stream);
  if (first_video != sections.end()) append_fields(video_lines, *first_video, kVideoKeys);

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

MediaFacts probe_media_facts(const std::string& path, const ToolLocator& tools) {
  ProcessOptions options;
  options.timeout_s = kProbeTimeLimitS;
  const ProcessResult result = run_process(media_facts_command(tools("ffprobe"), path), options);
  // What a timed-out run printed is dropped, as it may stop in the middle of a section. The exit
  // code is not looked at: output of a failed run is parsed as it stands, and empty output gives
  // has_video_stream false.
  return parse_media_facts(result.timed_out ? std::string_view() : std::string_view(result.out));
}

std::vector<MediaFacts> probe_media_facts_all(const std::vector<std::string>& paths, const ToolLocator& tools,
                                              std::size_t max_parallel) {
  // Sized before the threads start: each task writes only its own element, so the vector never
  // grows under them and needs no lock, and results follow the order of the paths whichever probe
  // ends first.
  std::vector<MediaFacts> facts(paths.size());
  run_indexed_in_parallel(paths.size(), max_parallel,
                          [&](std::size_t i) { facts[i] = probe_media_facts(paths[i], tools); });
  return facts;
}

}  // namespace kestrun

#pragma once

// Everything the job needs to know about one media file, from one ffprobe run:
// the stream facts of both stream probes, the shooting time and the start
// timecode.

#include <string>
#include <string_view>
#include <vector>

#include "media/ff_tool.h"
#include "media/stream_info.h"
#include "media/timecode.h"

namespace kestrun {

struct MediaFacts {
  bool has_video_stream = false;
  VideoInfo video;   // as get_video_info reads it
  AudioInfo audio;   // as get_audio_info reads it
  ChronoFacts tags;  // as the chronology probe reads them; tags.timecode is the start timecode
};

// The ffprobe command line, program first: the type and stream facts of every
// stream, and the creation time and timecode of every stream and of the
// container, each stream in a section of its own.
std::vector<std::string> media_facts_command(const std::string& ffprobe, const std::string& path);

// Reads the sectioned output: the video facts from the first video stream's
// lines, the audio facts from every stream's lines in stream order, the tags
// from every stream and then the container. Each is read by the same rules as
// its own probe's output.
MediaFacts parse_media_facts(std::string_view output);

// One ffprobe run (at most 10 s; a run that takes longer counts as having
// printed nothing). Throws when ffprobe cannot be started.
MediaFacts probe_media_facts(const std::string& path, const ToolLocator& tools = system_tool_locator());

// The facts of every file, in the order of `paths`, probing at most
// `max_parallel` at a time. Throws the first failure to start ffprobe once
// every probe has ended.
std::vector<MediaFacts> probe_media_facts_all(const std::vector<std::string>& paths, const ToolLocator& tools,
                                              std::size_t max_parallel = 8);

}  // namespace kestrun

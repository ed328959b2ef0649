#pragma once

// Everything the job needs to know about one media file, from one ffprobe run:
// the stream facts of both stream probes, the shooting time and the start
// timecode.

#include <optional>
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
  // The video frames the file's header claims when fewer are in the file (a
  // copy that stopped part-way); `video` then counts only those present. 0
  // for a whole file.
  long long claimed_frames = 0;
};

// The ffprobe command line, program first: the type and stream facts of every
// stream, and the creation time and timecode of every stream and of the
// container, each stream in a section of its own.
std::vector<std::string> media_facts_command(const std::string& ffprobe, const std::string& path);

// Reads the sectioned output: the video facts from the first video stream's
// lines, the audio facts from every stream's lines in stream order, the tags
// from every stream and then the container. Each is read by the same rules as
// its own probe's output, except that a video stream that tells no duration
// (as in Matroska files) has the one its "DURATION" tag tells, or else the
// container's.
MediaFacts parse_media_facts(std::string_view output);

// True when the file is smaller than the data its streams' bit rates and
// durations add up to: its end may be missing. Only a count of what is in
// the file can tell.
bool may_be_cut_short(std::string_view output);

// The ffprobe command line, program first, that lists the end of every
// packet of the first video stream, and how many of those packets lie
// whole within a file of `file_size` bytes (the last one of a file that stops
// part-way is cut off, so a packet that ends at the file's end is not
// counted).
std::vector<std::string> video_packets_command(const std::string& ffprobe, const std::string& path);
class WholePacketCounter {
 public:
  explicit WholePacketCounter(unsigned long long file_size) : file_size_(file_size) {}
  // Takes ffprobe's output as it arrives, in pieces.
  void feed(std::string_view piece);
  long long count() const { return count_; }

 private:
  void line(std::string_view text);
  unsigned long long file_size_;
  std::string partial_;
  std::optional<unsigned long long> size_;
  long long count_ = 0;
};

// One ffprobe run (at most 10 s; a run that takes longer counts as having
// printed nothing), and for a file that may be cut short one more, to count
// its frames. Throws when ffprobe cannot be started, and naming the file
// when its answer is past kProbeOutputLimitBytes or it hangs.
MediaFacts probe_media_facts(const std::string& path, const ToolLocator& tools = system_tool_locator());

// The facts of every file, in the order of `paths`, probing at most
// `max_parallel` at a time (media_probes_at_once() when 0). Throws the first
// failure to start ffprobe once every probe has ended.
std::vector<MediaFacts> probe_media_facts_all(const std::vector<std::string>& paths, const ToolLocator& tools,
                                              std::size_t max_parallel = 0);

}  // namespace kestrun

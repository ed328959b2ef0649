#pragma once

// A small model of the OpenTimelineIO objects Kestrun writes, and their native
// .otio JSON text, byte for byte as OpenTimelineIO 0.18 writes the same
// objects (so that Resolve and every OTIO reader see a file the library itself
// could have written).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::otio {

// Schema names with their versions, as written under "OTIO_SCHEMA".
inline constexpr std::string_view TIMELINE_SCHEMA = "Timeline.1";
inline constexpr std::string_view STACK_SCHEMA = "Stack.1";
inline constexpr std::string_view TRACK_SCHEMA = "Track.1";
inline constexpr std::string_view CLIP_SCHEMA = "Clip.2";
inline constexpr std::string_view EXTERNAL_REFERENCE_SCHEMA = "ExternalReference.1";
inline constexpr std::string_view MISSING_REFERENCE_SCHEMA = "MissingReference.1";
// Readers up to 0.18.1 refuse the later Marker.3, so markers stay at version 2.
inline constexpr std::string_view MARKER_SCHEMA = "Marker.2";
inline constexpr std::string_view RATIONAL_TIME_SCHEMA = "RationalTime.1";
inline constexpr std::string_view TIME_RANGE_SCHEMA = "TimeRange.1";

// The key of the one media reference a clip holds.
inline constexpr std::string_view DEFAULT_MEDIA_KEY = "DEFAULT_MEDIA";

// A time as a (possibly fractional) number of frames at a rate.
struct RationalTime {
  double value = 0.0;
  double rate = 1.0;
};

// Start inclusive, duration from there.
struct TimeRange {
  RationalTime start_time;
  RationalTime duration;
};

enum class MarkerColor { Pink, Red, Orange, Yellow, Green, Cyan, Blue, Purple, Magenta, Black, White };

// "RED", "YELLOW", ...
std::string_view marker_color_name(MarkerColor color);

struct Marker {
  std::string name;
  TimeRange marked_range;
  MarkerColor color = MarkerColor::Red;
  std::string comment;
};

// A file on disk, addressed by URL.
struct ExternalReference {
  std::string target_url;
  std::optional<TimeRange> available_range;
};

// A clip without a media reference gets a MissingReference.
struct Clip {
  std::string name;
  std::optional<ExternalReference> media_reference;
  std::optional<TimeRange> source_range;
  std::vector<Marker> markers;
};

inline constexpr std::string_view TRACK_KIND_VIDEO = "Video";
inline constexpr std::string_view TRACK_KIND_AUDIO = "Audio";

struct Track {
  std::string name;
  std::string kind{TRACK_KIND_VIDEO};
  std::vector<Clip> children;
};

// Its tracks are held by a Stack named "tracks".
struct Timeline {
  std::string name;
  std::optional<RationalTime> global_start_time;
  std::vector<Track> tracks;
};

// The .otio file's text: four-space indentation, raw UTF-8, no final newline.
std::string to_json_text(const Timeline& timeline);

}  // namespace kestrun::otio

#pragma once

// What each fuzz target does with one input: read it with one family of the
// program's parsers of outside text and check what the result promises. A
// refusal is whatever the parser documents (an empty result, a default, an
// std::invalid_argument); a broken promise aborts with a line that names it,
// and anything else (another exception, a crash, a sanitizer report) is a
// finding too.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrun::test {

using FuzzInput = std::span<const std::uint8_t>;

// ffprobe's output as the combined probe, the video and audio stream probes,
// the shooting-time probe and the timecode probe read it.
void fuzz_ffprobe_output(FuzzInput input);

// Start timecodes: the first byte chooses the clip's rate, the rest is the
// text; a text that is a timecode converts to frames and back.
void fuzz_timecode(FuzzInput input);

// Creation times: ISO 8601 dates and times with or without a UTC offset.
void fuzz_iso_date(FuzzInput input);

// A drop on the window: the text payload, and the same text as a list of
// paths, one a line.
void fuzz_drop_paths(FuzzInput input);

// Version texts, the service's origin and the latest-version answer: the text
// before the first line feed is the current version (and an origin), the rest
// the other version and the answer's body.
void fuzz_version(FuzzInput input);

// Numbers typed or chosen in menus and read from tools: reals, frame rates,
// time signatures and timeline rates.
void fuzz_numbers(FuzzInput input);

struct TextFuzzTarget {
  std::string_view name;  // also the name of its seed folder
  void (*entry)(FuzzInput);
};

inline constexpr TextFuzzTarget kTextFuzzTargets[] = {
    {"ffprobe_output", fuzz_ffprobe_output}, {"timecode", fuzz_timecode}, {"iso_date", fuzz_iso_date},
    {"drop_paths", fuzz_drop_paths},         {"version", fuzz_version},   {"numbers", fuzz_numbers},
};

}  // namespace kestrun::test

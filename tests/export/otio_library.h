/*
 * Turns a timeline held in our structs into a JSON description, has a Python script write the
 * reference .otio from it, and reads finished .otio files back through a second script. The
 * describe overloads nest from times to ranges, clips and tracks, and library_otio_text hands
 * their result over as a file in a temporary folder. Tests compare the bytes it returns with our
 * writer's output and inspect the JSON that library_readback returns.
 */
#pragma once

// The OpenTimelineIO library as the judge of our .otio files: the same
// objects written by the library, and our files read back by it.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "export/otio_json.h"
#include "support/test_support.h"

namespace kestrun::test {

// The stream is a temporary, so it is flushed and closed when the statement ends, before a script
// is started on the file.
inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline nlohmann::json describe(const otio::RationalTime& time) {
  return {{"value", time.value}, {"rate", time.rate}};
}

inline nlohmann::json describe(const std::optional<otio::TimeRange>& range) {
  // An absent range becomes JSON null rather than a zero range, so the two stay distinct in the
  // description.
  if (!range) return nullptr;
  return {{"start_time", describe(range->start_time)}, {"duration", describe(range->duration)}};
}

inline nlohmann::json describe(const otio::Clip& clip) {
  nlohmann::json markers = nlohmann::json::array();
  for (const auto& m : clip.markers) {
    markers.push_back({{"name", m.name},
                       {"color", std::string(otio::marker_color_name(m.color))},
                       {"marked_range", describe(std::optional(m.marked_range))},
                       {"comment", m.comment}});
  }
  nlohmann::json reference = nullptr;
  if (clip.media_reference) {
    reference = {{"target_url", clip.media_reference->target_url},
                 {"available_range", describe(clip.media_reference->available_range)}};
  }
  return {{"name", clip.name},
          {"source_range", describe(clip.source_range)},
          {"media_reference", reference},
          {"markers", markers}};
}

inline nlohmann::json describe(const otio::Timeline& timeline) {
  // An explicit array keeps a timeline without tracks as [], since a default json value would be
  // written as null.
  nlohmann::json tracks = nlohmann::json::array();
  for (const auto& track : timeline.tracks) {
    nlohmann::json children = nlohmann::json::array();
    for (const auto& clip : track.children) children.push_back(describe(clip));
    tracks.push_back({{"name", track.name}, {"kind", track.kind}, {"children", children}});
  }
  return {{"name", timeline.name},
          {"global_start_time",
           timeline.global_start_time ? describe(*timeline.global_start_time) : nlohmann::json()},
          {"tracks", tracks}};
}

// The .otio text the library writes for the same objects.
inline std::string library_otio_text(const otio::Timeline& timeline) {
  TempDir dir;
  write_bytes(dir.file("description.json"), describe(timeline).dump());
  // Starts as a failure, so only a run that reports 0 passes the check below.
  int exit_code = -1;
  std::string err;
  run({KESTRUN_TEST_PYTHON, std::string(KESTRUN_TEST_SCRIPTS) + "/otio_reference.py",
       dir.file("description.json"), dir.file("reference.otio")},
      &exit_code, &err);
  EXPECT_EQ(exit_code, 0) << err;
  return read_bytes(dir.file("reference.otio"));
}

// The library's reading of a .otio file (see otio_readback.py for its shape).
inline nlohmann::json library_readback(const std::string& otio_path) {
  int exit_code = -1;
  std::string err;
  const std::string out =
      run({KESTRUN_TEST_PYTHON, std::string(KESTRUN_TEST_SCRIPTS) + "/otio_readback.py", otio_path},
          &exit_code, &err);
  EXPECT_EQ(exit_code, 0) << err;
  // Output that is not JSON gives a discarded value instead of an exception; callers can tell
  // because is_object() is then false.
  return nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
}

}  // namespace kestrun::test

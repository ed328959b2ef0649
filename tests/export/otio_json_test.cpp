/*
 * Compares the text from otio::to_json_text byte for byte with what the OpenTimelineIO library
 * writes for the same objects. One timeline covers the structure, one is empty, and one floods the
 * number formatting with doubles; each goes through our writer and, by way of library_otio_text,
 * through the library.
 */
#include "export/otio_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "export/otio_library.h"

namespace kestrun {
namespace {

using otio::MarkerColor;
using otio::RationalTime;
using otio::TimeRange;

TimeRange range(double start, double duration, double rate) { return {{start, rate}, {duration, rate}}; }

// Everything the writer can express: both reference kinds, unset ranges,
// markers of several colours, an empty track, names that need escaping.
otio::Timeline full_timeline() {
  otio::Clip cut{"Cut 0",
                 otio::ExternalReference{"file:///media/Café clip%23 1.mov", range(90000, 250, 25)},
                 range(90010, 9.5904, 23.976),
                 {}};
  // Quote, tab, backslash, control bytes, DEL, non-ASCII letters and a line break in one name put
  // the string escaping to the test.
  otio::Clip bare{"Cut \"1\"\t\\ \x01\x1b\x7f été\n",
                  otio::ExternalReference{"file:///x.mp4", std::nullopt},
                  std::nullopt,
                  {}};
  otio::Clip missing{"no media", std::nullopt, range(0, 12, 30), {}};
  otio::Clip music{
      "Music", otio::ExternalReference{"file:///song.mp3", range(0, 5400, 30)}, range(0, 5400, 30), {}};
  music.markers = {{"Bar 1", range(0, 1, 30), MarkerColor::Yellow, ""},
                   {"Sub 2", range(7, 1, 30), MarkerColor::Red, ""},
                   {"Sec 1: EPIC (0.87)", range(45, 1, 30), MarkerColor::Green, "a note"},
                   {"Beat 4", range(60, 1, 30), MarkerColor::Blue, ""},
                   {"c", range(61, 1, 30), MarkerColor::Cyan, ""},
                   {"m", range(62, 1, 30), MarkerColor::Magenta, ""}};
  return {"Kestrun Beat-Sync",
          RationalTime{0, 30},
          {{"V1", "Video", {cut, bare, missing}}, {"A1", "Audio", {music}}, {"V2", "Video", {}}}};
}

// Markers whose ranges carry many kinds of doubles: frame arithmetic between
// the standard rates and arbitrary bit patterns over the whole double range.
otio::Timeline number_timeline() {
  const double rates[] = {23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0};
  // The fixed seed repeats the same bit sequence on each run, so a mismatch can be studied again.
  std::mt19937_64 bits(20240601);
  otio::Clip clip{"numbers", std::nullopt, std::nullopt, {}};
  for (int i = 0; i < 1500; ++i) {
    const double frames = static_cast<double>(bits() % 5000);
    const double derived = frames * (rates[bits() % 8] / rates[bits() % 8]);
    // The shift clears the sign bit. The other 63 bits can still spell infinity or NaN, which the
    // next line replaces because the JSON description sent to the library would carry them as
    // null.
    double arbitrary = std::bit_cast<double>(bits() >> 1);  // positive
    if (!std::isfinite(arbitrary)) arbitrary = 1.0;
    clip.markers.push_back({"n", range(derived, arbitrary, rates[i % 8]), MarkerColor::Red, ""});
  }
  return {"numbers", std::nullopt, {{"V1", "Video", {clip}}}};
}

TEST(OtioJson, SameBytesAsTheLibrary) {
  const struct {
    const char* name;
    otio::Timeline timeline;
  } cases[] = {
      {"full", full_timeline()},
      {"empty without start time", {"", std::nullopt, {}}},
      {"numbers", number_timeline()},
  };
  for (const auto& c : cases) {
    const std::string ours = otio::to_json_text(c.timeline);
    const std::string library = test::library_otio_text(c.timeline);
    // An empty text means the library run left nothing to read; stopping here keeps parse from
    // throwing on it.
    ASSERT_FALSE(library.empty()) << c.name;
    // Passes when the content agrees and just the layout or the spelling of a number differs, so
    // together with the byte comparison it shows which kind of mismatch occurred.
    EXPECT_EQ(nlohmann::json::parse(ours), nlohmann::json::parse(library)) << c.name;
    EXPECT_EQ(ours, library) << c.name;
  }
}

}  // namespace
}  // namespace kestrun

/*
 * Checks how build_markers merges bars, subdivisions and sections into one list, comparing markers
 * as short strings that hold name, time and colour.
 */
#include "pipeline/markers.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

// to_string writes six decimals, so four characters show two of them, cut off rather than rounded,
// for times below 10 s.
std::vector<std::string> names(const std::vector<TimelineMarker>& markers) {
  std::vector<std::string> out;
  for (const auto& m : markers)
    out.push_back(m.name + "@" + std::to_string(m.time).substr(0, 4) + ":" + m.color);
  return out;
}

TEST(BuildMarkers, SortsByTimeKeepingBarsThenSubdivisionsThenSections) {
  const std::vector<double> bars = {0.0, 2.0};
  const std::vector<double> subdivisions = {0.5, 1.0, 2.0, 2.5};
  SectionMood section{2.0, 4.0, "energetic", 0.8765, {}};
  SectionMood intro{0.0, 2.0, "calm", 0.5, {}};
  const auto markers = build_markers(bars, subdivisions, {intro, section}, {});
  // The subdivision at 2.0 s falls on Bar 2 and is left out, but keeps its number: the next one is
  // Sub 4.
  EXPECT_EQ(names(markers),
            (std::vector<std::string>{"Bar 1@0.00:Yellow", "Sec 1: CALM (0.50)@0.00:Green", "Sub 1@0.50:Red",
                                      "Sub 2@1.00:Red", "Bar 2@2.00:Yellow",
                                      "Sec 2: ENERGETIC (0.88)@2.00:Green", "Sub 4@2.50:Red"}));
}

TEST(BuildMarkers, EachKindCanBeTurnedOff) {
  const std::vector<double> bars = {0.0, 2.0};
  const std::vector<double> subdivisions = {1.0, 3.0};
  const std::vector<SectionMood> sections = {{0.0, 4.0, "epic", 0.25, {}}};
  // The flags stand for bars, subdivisions and sections, in that order.
  EXPECT_EQ(names(build_markers(bars, subdivisions, sections, {false, true, false})),
            (std::vector<std::string>{"Sub 1@1.00:Red", "Sub 2@3.00:Red"}));
  EXPECT_EQ(names(build_markers(bars, subdivisions, sections, {false, false, true})),
            (std::vector<std::string>{"Sec 1: EPIC (0.25)@0.00:Green"}));
  // Sections are on, but none are given.
  EXPECT_TRUE(build_markers(bars, subdivisions, {}, {false, false, true}).empty());
}

}  // namespace
}  // namespace kestrun

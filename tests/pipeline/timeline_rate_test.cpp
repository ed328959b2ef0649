/*
 * Checks how the timeline's frame rate is found from the clips' rates, how a menu choice overrides
 * it, and which log line explains the result. The tests are tables of clips and expected values
 * and read no media. The last one ties each menu key to the rate it stands for.
 */
#include "pipeline/timeline_rate.h"

#include <gtest/gtest.h>

#include "app/core/text_format.h"

namespace kestrun {
namespace {

// Every clip gets the same name and length, so the rate is the only thing that can decide.
std::vector<ClipInfo> clips_at(std::initializer_list<double> rates) {
  std::vector<ClipInfo> clips;
  for (double fps : rates) clips.push_back({"clip", 100, fps});
  return clips;
}

TEST(DetectedClipFps, MostCommonRateSnappedToAStandardRate) {
  // Rates outside 10 to 120 have no vote, while 10 and 120 themselves still do. 30000/1001 is
  // about 29.97003 and snaps to 29.97; 24.5 is equally far from 24 and 25, and the lower one wins.
  const struct {
    const char* name;
    std::vector<ClipInfo> clips;
    double detected;
  } cases[] = {
      {"no clips", {}, 30.0},
      {"NTSC", clips_at({30000.0 / 1001.0, 30000.0 / 1001.0, 25.0}), 29.97},
      {"tie goes to the first seen", clips_at({50.0, 25.0, 25.0, 50.0}), 50.0},
      {"halfway between 24 and 25 goes to 24", clips_at({24.5}), 24.0},
      {"120 snaps to 60", clips_at({120.0}), 60.0},
      {"10 snaps to 23.976", clips_at({10.0}), 23.976},
      {"exact comparison of rates", clips_at({25.0, 25.000001, 25.000001}), 25.0},
      {"slow motion does not choose", clips_at({240.0, 240.0, 25.0}), 25.0},
      {"only rates outside 10 to 120", clips_at({240.0, 5.0}), 30.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(detected_clip_fps(c.clips), c.detected) << c.name;
}

TEST(ChooseTimelineFps, LogsOneOfThreeLines) {
  // An automatic choice names the number of clips, a choice that differs from the clips names both
  // rates, and one that agrees with them names just the rate.
  const struct {
    std::vector<ClipInfo> clips;
    const char* menu;
    double fps;
    const char* line;
  } cases[] = {
      {{}, "Auto", 30.0, "Timeline: 30fps (auto, from 0 clips)"},
      {clips_at({25.0, 25.0}), "Auto", 25.0, "Timeline: 25fps (auto, from 2 clips)"},
      {clips_at({30000.0 / 1001.0}), "Auto", 29.97, "Timeline: 29.97fps (auto, from 1 clips)"},
      {{}, "25", 25.0, "Timeline: 25fps (your choice; clips are 30fps)"},
      {clips_at({29.97}), "30", 30.0, "Timeline: 30fps (your choice; clips are 29.97fps)"},
      {clips_at({23.976}), "23.976", 23.976, "Timeline: 23.976fps"},
      {clips_at({59.94}), "59.94", 59.94, "Timeline: 59.94fps"},
  };
  for (const auto& c : cases) {
    const TimelineRateChoice choice = choose_timeline_fps(c.clips, parse_timeline_rate(c.menu).value());
    EXPECT_DOUBLE_EQ(choice.fps, c.fps) << c.line;
    EXPECT_EQ(choice.log_line, c.line);
  }
}

TEST(FpsOf, EveryMenuKeyNamesTheStandardRateItReads) {
  for (const auto& [rate, key] : TIMELINE_RATE_KEYS) {
    if (rate == TimelineRate::automatic) {
      EXPECT_FALSE(fps_of(rate).has_value());
    } else {
      EXPECT_EQ(fps_of(rate), parse_real(key)) << key;
    }
  }
  // A value past the last key has to throw instead of giving some rate.
  EXPECT_THROW(fps_of(static_cast<TimelineRate>(TIMELINE_RATE_KEYS.size())), std::invalid_argument);
}

}  // namespace
}  // namespace kestrun

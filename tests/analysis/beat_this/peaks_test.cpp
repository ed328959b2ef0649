/*
 * Checks the way from per-frame logits to beat times in seconds. Window maxima and the merging of
 * adjacent peaks are tested alone on tiny inputs, then pick_beats on whole logit curves, where
 * frames become seconds at 50 per second.
 */
#include "analysis/beat_this/peaks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrun::beat_this {
namespace {

using ::testing::ElementsAre;

// A window of 7 reaches three frames to each side. In the second case the 1 at frame 0 sees the 2
// at frame 3 and loses; in the third the equal peaks are four apart and do not meet.
TEST(PeakFrames, KeepsPositiveMaximaOfTheirSevenFrameWindow) {
  const struct {
    const char* name;
    std::vector<float> logits;
    std::vector<std::int64_t> peaks;
  } cases[] = {
      {"isolated peaks", {-1, 2, -1, -1, -1, -1, -1, 3, -1}, {1, 7}},
      {"a larger value within three frames wins", {1, -1, -1, 2, -1, -1, -1, -1}, {3}},
      {"four frames apart both stand", {1, -1, -1, -1, 1, -1}, {0, 4}},
      {"non-positive maxima are no peaks", {-0.5F, 0.0F, -2, -3}, {}},
      {"plateaus give every frame", {-1, 1, 1, -1}, {1, 2}},
      {"edges compare with what exists", {5, 1, 1, 1, 0.5F, 1, 1, 1, 4}, {0, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::peak_frames(c.logits, 7), c.peaks);
  }
}

// The width is compared with the distance to the run's mean so far, not to its last member.
TEST(MergePeaks, ReplacesRunsOfAdjacentPeaksByTheirRunningMean) {
  EXPECT_THAT(detail::merge_peaks({}, 1), ElementsAre());
  EXPECT_THAT(detail::merge_peaks({3, 10}, 1), ElementsAre(3, 10));
  EXPECT_THAT(detail::merge_peaks({3, 4, 10}, 1), ElementsAre(3.5, 10));
  // 7 is 1.5 from the mean 5.5 of the run 5, 6: a new run.
  EXPECT_THAT(detail::merge_peaks({5, 6, 7}, 1), ElementsAre(5.5, 7));
  // With width 2: 5 joins 4 (mean 4.5), 6 is 1.5 from that mean and joins (mean 5).
  EXPECT_THAT(detail::merge_peaks({4, 5, 6, 10}, 2), ElementsAre(5, 10));
}

TEST(PickBeats, GivesSecondsAndMovesDownbeatsOntoTheirNearestBeat) {
  FrameLogits logits;
  logits.beat.assign(200, -5.0F);
  logits.downbeat.assign(200, -5.0F);
  // Frames 60 and 61 are adjacent and merge to 60.5, so five raised frames give four beats.
  for (int f : {10, 35, 60, 61, 110}) logits.beat[static_cast<std::size_t>(f)] = 2.0F;
  // Four downbeats give three times, because 58 and 85 both move to 60.5 and the duplicate is
  // dropped.
  for (int f : {12, 58, 85, 199}) logits.downbeat[static_cast<std::size_t>(f)] = 1.0F;
  const BeatTimes times = pick_beats(logits);
  EXPECT_THAT(times.beats, ElementsAre(0.2, 0.7, 60.5 / 50, 2.2));
  // 85 is 0.49 s from 60.5 and 0.5 s from 110; 199 lands on the last beat;
  // 12 and 58 move to 10 and 60.5.
  EXPECT_THAT(times.downbeats, ElementsAre(0.2, 60.5 / 50, 2.2));

  // With no beat to move to, a downbeat keeps its own time: 5 / 50 = 0.1.
  FrameLogits no_beats;
  no_beats.beat.assign(20, -1.0F);
  no_beats.downbeat.assign(20, -1.0F);
  no_beats.downbeat[5] = 1.0F;
  const BeatTimes lonely = pick_beats(no_beats);
  EXPECT_TRUE(lonely.beats.empty());
  EXPECT_THAT(lonely.downbeats, ElementsAre(0.1));
}

}  // namespace
}  // namespace kestrun::beat_this

/*
 * Checks how acquire_beats chooses between a neural tracker and a fallback callback, and how a
 * part of the song is selected and cut out. A scripted tracker returns fixed beats or throws, and
 * each test passes its own fallback lambda, so no real tracking takes place. The collected log
 * lines are compared too, since they carry the reason for a fallback.
 */
#include "analysis/beat_acquisition.h"

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

class FakeNeural : public NeuralBeatTracker {
 public:
  explicit FakeNeural(TrackedBeats result, bool fail = false) : result_(std::move(result)), fail_(fail) {}
  TrackedBeats track(const AudioSignal& signal) override {
    // Recorded before the throw, so the count is there for a failing call as well.
    tracked_samples = signal.samples.size();
    if (fail_) throw KestrunError(ErrorKind::model_unavailable, "no weights");
    return result_;
  }
  std::string model_name() const override { return "fake_model"; }
  std::size_t tracked_samples = 0;

 private:
  TrackedBeats result_;
  bool fail_;
};

using test::LogLines;

// One second of silence: the trackers are scripted, so only the sample count matters.
const AudioSignal kSong{std::vector<float>(22050, 0.0F), 22050};

TEST(AcquireBeats, UsesTheNeuralTrackerWhenItGivesTwoBeatsOrMore) {
  FakeNeural neural({{0.5, 1.0, 1.5}, {0.5}});
  LogLines log;
  const auto tracked = acquire_beats(
      kSong, neural,
      [](const AudioSignal&, std::optional<FallbackSpectra>) -> ClassicalBeats {
        // ADD_FAILURE records the failure but does not leave the lambda, which still has to return
        // a value.
        ADD_FAILURE() << "fallback must not run";
        return {};
      },
      log.sink());
  EXPECT_EQ(tracked.beats.size(), 3U);
  EXPECT_EQ(tracked.model, "fake_model");
  EXPECT_TRUE(tracked.standard_beats.empty());
  EXPECT_EQ(neural.tracked_samples, 22050U);
  ASSERT_EQ(log.lines.size(), 2U);
  EXPECT_TRUE(log.lines[0].ends_with("(DNN)..."));
  EXPECT_EQ(log.lines[1], "✓ Beat This!: 3 beats, 1 downbeats");
}

TEST(AcquireBeats, FallsBackWithEveryFourthBeatAsDownbeat) {
  const struct {
    FakeNeural neural;
    // The error kind and message expected in the second log line; one row gives too few beats, the
    // other throws, and the rest of the outcome is the same.
    const char* warning_part;
  } cases[] = {
      {FakeNeural({{0.5}, {}}), "(InvalidValueError: DNN returned only 1 beats)"},
      {FakeNeural({}, true), "(ModelUnavailable: no weights)"},
  };
  // Copied because track() is not const while the table is.
  for (auto c : cases) {
    LogLines log;
    const auto tracked = acquire_beats(
        kSong, c.neural,
        [](const AudioSignal&, std::optional<FallbackSpectra>) {
          // Ten beats run from 0 to 4.5 s, so every fourth gives downbeats at 0, 2 and 4. The
          // second list has another spacing, which shows that it arrives in standard_beats and not
          // in beats.
          return ClassicalBeats{test::regular_beats(10, 0.5), test::regular_beats(20, 0.25)};
        },
        log.sink());
    EXPECT_EQ(tracked.downbeats, (std::vector<double>{0.0, 2.0, 4.0}));
    EXPECT_EQ(tracked.standard_beats, test::regular_beats(20, 0.25));
    EXPECT_EQ(tracked.model, kClassicalBeatModel);
    ASSERT_EQ(log.lines.size(), 3U);
    EXPECT_NE(log.lines[1].find(c.warning_part), std::string::npos) << log.lines[1];
    EXPECT_EQ(log.lines[2], "Fallback beat tracker: 10 beats, 3 downbeats");
  }
}

TEST(AcquireBeats, AFailingFallbackEndsTheJob) {
  FakeNeural neural({}, true);
  LogLines log;
  // No tracker is left after the fallback, so its exception reaches the caller.
  EXPECT_THROW(acquire_beats(
                   kSong, neural,
                   [](const AudioSignal&, std::optional<FallbackSpectra>) -> ClassicalBeats {
                     throw KestrunError(ErrorKind::audio_decode, "cannot decode");
                   },
                   log.sink()),
               KestrunError);
}

TEST(SongSegment, IsUsedOnlyWhenItLeavesOutMoreThanThreeTenths) {
  const struct {
    double start, end, full;
    bool used;
  } cases[] = {
      {0.0, 180.0, 180.0, false}, {0.2, 179.8, 180.0, false}, {0.31, 180.0, 180.0, true},
      {0.0, 179.6, 180.0, true},  {0.0, 60.0, 180.0, true},   {50.0, 50.0, 180.0, false},
      {60.0, 10.0, 180.0, false},
  };
  for (const auto& c : cases) {
    // Each end is judged on its own: 0.2 to 179.8 leaves out 0.4 s in total but only 0.2 s at
    // either end, so the segment is not used. An empty or reversed range is not used either.
    EXPECT_EQ(segment_is_used(c.start, c.end, c.full), c.used) << c.start << " " << c.end;
  }
  // Times are counted from the segment's start and the end is exclusive: 1.0 becomes 0.0, 1.5
  // becomes 0.5, and 2.0 is dropped.
  EXPECT_EQ(times_in_segment({0.5, 1.0, 1.5, 2.0}, 1.0, 2.0), (std::vector<double>{0.0, 0.5}));
}

TEST(SongSegment, TheSignalsSamplesFromStartToEnd) {
  AudioSignal song{{}, 10};
  // Each sample's value is its index, so the comparison below shows exactly which samples were
  // taken.
  for (int i = 0; i < 30; ++i) song.samples.push_back(static_cast<float>(i));
  const AudioSignal segment = signal_segment(song, 0.54, 1.26);  // samples 5 up to 13
  EXPECT_EQ(segment.sample_rate, 10);
  EXPECT_EQ(segment.samples, (std::vector<float>{5, 6, 7, 8, 9, 10, 11, 12}));
  // 2.5 s is sample 25 of 30, which leaves five.
  EXPECT_EQ(signal_segment(song, 2.5, 9.0).samples.size(), 5U);  // kept within the signal
  EXPECT_TRUE(signal_segment(song, 2.0, 1.0).samples.empty());
}

}  // namespace
}  // namespace kestrun

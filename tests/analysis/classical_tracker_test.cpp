#include "analysis/beat_trackers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/dsp/librosa_reference.h"
#include "app/core/errors.h"

namespace kestrun {
namespace {

constexpr double kFrameS = 512.0 / 22050.0;  // one envelope frame, about 23 ms

TEST(ClassicalTracker, FollowsAClickTrackFromAFile) {
  // 100 BPM clicks from 0.1 s, as a stereo 44.1 kHz file: the tracker decodes
  // it to mono at 22050 Hz itself.
  test::TempDir dir;
  const std::string path = dir.file("clicks.wav");
  test::ffmpeg({"-f", "lavfi", "-i", "aevalsrc='" + test::CLICK_TRACK_EXPR + "':s=44100:d=20", "-ac", "2", path});
  const dsp::BeatTrackResult result = track_beats_file(path);
  EXPECT_NEAR(result.tempo_bpm, 100.0, 1.0);
  ASSERT_GE(result.beat_times.size(), 30U);
  ASSERT_EQ(result.beat_times.size(), result.beat_frames.size());
  for (std::size_t i = 0; i < result.beat_times.size(); ++i) {
    const double t = result.beat_times[i];
    EXPECT_DOUBLE_EQ(t, result.beat_frames[i] * kFrameS);
    const double nearest_click = 0.1 + 0.6 * std::round((t - 0.1) / 0.6);
    EXPECT_NEAR(t, nearest_click, 1.5 * kFrameS) << i;
  }
}

TEST(ClassicalTracker, UndecodableFileThrowsAudioDecodeError) {
  test::TempDir dir;
  try {
    track_beats_file(dir.file("missing.mp3"));
    ADD_FAILURE() << "no error";
  } catch (const KestrunError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::audio_decode);
  }
}

}  // namespace
}  // namespace kestrun

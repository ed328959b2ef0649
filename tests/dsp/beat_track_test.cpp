#include "dsp/beat_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dsp/librosa_reference.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

constexpr double kFrameS = 512.0 / 22050.0;  // one envelope frame, about 23 ms

TEST(BeatTrack, SilenceHasNoTempoAndNoBeats) {
  const BeatTrackResult result = beat_track(AudioSignal{std::vector<float>(22050 * 3, 0.0F), 22050});
  EXPECT_EQ(result.tempo_bpm, 0.0);
  EXPECT_TRUE(result.beat_frames.empty());
  EXPECT_TRUE(result.beat_times.empty());
}

TEST(BeatTrack, UsesAGivenTempo) {
  // Clicks every 26 frames; told 50% faster, the beats come about every 17.
  std::vector<float> envelope(1500, 0.0F);
  for (std::size_t i = 10; i < envelope.size(); i += 26) envelope[i] = 1.0F;
  BeatTrackParams params;
  params.bpm = 60.0 * 22050 / (512 * 17.0);
  const BeatTrackResult result = beat_track_onsets(envelope, 22050, params);
  EXPECT_EQ(result.tempo_bpm, *params.bpm);
  ASSERT_GE(result.beat_frames.size(), 10U);
  std::vector<int> gaps;
  for (std::size_t i = 1; i < result.beat_frames.size(); ++i) {
    gaps.push_back(result.beat_frames[i] - result.beat_frames[i - 1]);
  }
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
  EXPECT_NEAR(gaps[gaps.size() / 2], 17, 4);
  params.bpm = 0.0;
  EXPECT_THROW(beat_track_onsets(envelope, 22050, params), std::invalid_argument);
}

TEST(OnsetLag, IsTheRiseBeforeTheBeatsOfTheMeanEnvelope) {
  // Onsets every 100 frames of 128 samples: a ramp from frame 0 that peaks at
  // frame 4 and decays. Beats at the peaks lie 4 frames behind the ramp's start;
  // its 20 % point is 0.8 frame into the ramp: 3.2 frames, about 18.6 ms.
  BeatTrackParams params;
  params.hop_length = 128;
  std::vector<float> envelope(3000, 0.0F);
  std::vector<int> peaks;
  for (int onset = 50; onset + 20 < 3000; onset += 100) {
    for (int k = 1; k <= 4; ++k) envelope[static_cast<std::size_t>(onset + k)] = static_cast<float>(k);
    for (int k = 5; k < 12; ++k) {
      envelope[static_cast<std::size_t>(onset + k)] = static_cast<float>(12 - k) / 2.0F;
    }
    peaks.push_back(onset + 4);
  }
  EXPECT_NEAR(onset_lag_s(envelope, peaks, 22050, params), 3.2 * 128 / 22050, 1e-9);
  // Beats before the rise are not moved later, and one beat gives nothing.
  std::vector<int> early = peaks;
  for (int& frame : early) frame -= 8;
  EXPECT_EQ(onset_lag_s(envelope, early, 22050, params), 0.0);
  EXPECT_EQ(onset_lag_s(envelope, {54}, 22050, params), 0.0);

  // The tracker reports its beats that much earlier when asked, else at their frames.
  params.bpm = 60.0 * 22050 / (128 * 100.0);
  params.whole_frame_period = false;
  const BeatTrackResult plain = beat_track_onsets(envelope, 22050, params);
  params.onset_lag_correction = true;
  const BeatTrackResult moved = beat_track_onsets(envelope, 22050, params);
  ASSERT_GE(plain.beat_times.size(), 20U);
  ASSERT_EQ(moved.beat_frames, plain.beat_frames);
  const double lag = onset_lag_s(envelope, plain.beat_frames, 22050, params);
  EXPECT_GT(lag, 0.01);
  for (std::size_t i = 0; i < plain.beat_times.size(); ++i) {
    EXPECT_DOUBLE_EQ(plain.beat_times[i], plain.beat_frames[i] * 128.0 / 22050);
    EXPECT_NEAR(moved.beat_times[i], plain.beat_times[i] - lag, 1e-12);
  }
}

// Tolerances: the tracker must reproduce librosa.beat.beat_track (defaults)
// exactly when given librosa's own onset envelope: same tempo, same beat
// frames. From the audio, through this code's envelope, the tempo must be
// within 0.5 BPM and every beat within one frame (both are in fact equal).
TEST(BeatTrackParity, MatchesLibrosaOnClicksAndMusic) {
  const auto& signals = test::parity_signals();
  for (const std::string& path : {signals.click, signals.music}) {
    const auto ref = test::librosa_reference({"analyze:" + path})["analyze:" + path];
    const auto expected_frames = ref["beat_frames"].get<std::vector<int>>();
    const double expected_tempo = ref["tempo"].get<double>();
    ASSERT_GE(expected_frames.size(), 40U) << path;

    const BeatTrackResult same_envelope =
        beat_track_onsets(ref["onset_median"].get<std::vector<float>>(), 22050);
    EXPECT_EQ(same_envelope.tempo_bpm, expected_tempo) << path;
    EXPECT_EQ(same_envelope.beat_frames, expected_frames) << path;

    const BeatTrackResult from_audio = beat_track(decode_audio(path, 22050));
    EXPECT_NEAR(from_audio.tempo_bpm, expected_tempo, 0.5) << path;
    ASSERT_EQ(from_audio.beat_frames.size(), expected_frames.size()) << path;
    for (std::size_t i = 0; i < expected_frames.size(); ++i) {
      EXPECT_LE(std::abs(from_audio.beat_frames[i] - expected_frames[i]), 1) << path << " beat " << i;
    }
    const auto expected_times = ref["beat_times"].get<std::vector<double>>();
    for (std::size_t i = 0; i < expected_times.size(); ++i) {
      EXPECT_NEAR(from_audio.beat_times[i], expected_times[i], kFrameS + 1e-9) << path << " beat " << i;
    }
  }
}

}  // namespace
}  // namespace kestrun::dsp

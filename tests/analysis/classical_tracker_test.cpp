#include "analysis/beat_grid.h"
#include "analysis/beat_trackers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <stdexcept>

#include "app/core/errors.h"
#include "dsp/chord_changes.h"
#include "dsp/level_signals.h"
#include "dsp/librosa_reference.h"
#include "media/audio_decode.h"

namespace kestrun {
namespace {

constexpr double kFrameS = 512.0 / 22050.0;  // one envelope frame, about 23 ms

TEST(ClassicalTracker, FollowsAClickTrackFromAFile) {
  // 100 BPM clicks from 0.1 s, as a stereo 44.1 kHz file: the tracker decodes
  // it to mono at 22050 Hz itself.
  test::TempDir dir;
  const std::string path = dir.file("clicks.wav");
  test::ffmpeg(
      {"-f", "lavfi", "-i", "aevalsrc='" + test::CLICK_TRACK_EXPR + "':s=44100:d=20", "-ac", "2", path});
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

// A groove of `beat_s` seconds per beat, `seconds` long: a pitch-swept kick on
// every beat, a noisy snare on beats 2 and 4 and a noise hi-hat on the eighths.
std::string groove_expr(const std::string& beat_s) {
  const std::string b = beat_s;
  return "0.5*(0.8*sin(2*PI*55*mod(t," + b + ")*(1+2*exp(-30*mod(t," + b + "))))*exp(-9*mod(t," + b + "))" +
         " + 0.5*(random(0)*2-1)*exp(-18*mod(t+" + b + ",2*" + b + "))" +
         " + 0.15*(random(1)*2-1)*exp(-70*mod(t," + b + "/2)))";
}

// The fallback's beats, made equidistant by the job's grid.
GridFit fallback_grid(const std::string& path, double duration_s) {
  const ClassicalBeats tracked = classical_beat_times(decode_audio(path, kAnalysisSampleRate));
  const auto fit = fit_beat_grid(tracked.beats, duration_s);
  if (!fit) throw std::runtime_error("no grid");
  return *fit;
}

TEST(FallbackTracker, PutsTheGridOnEveryClickOfA128BpmTrack) {
  // 60 s of clicks at 128 BPM (468.75 ms), a period that is no whole number of
  // 23 ms frames: the grid must neither settle on a frame multiple nor drift,
  // nor sit behind the clicks by the spread of their rise in the envelope
  // (about 20 ms for a narrow-band click).
  test::TempDir dir;
  const std::string path = dir.file("clicks.mp3");
  test::ffmpeg(
      {"-f", "lavfi", "-i", "aevalsrc='0.8*sin(2*PI*2000*t)*exp(-120*mod(t,0.46875))':s=44100:d=60", path});
  const GridFit fit = fallback_grid(path, 60.0);
  ASSERT_TRUE(fit.accepted) << fit.error_s;
  EXPECT_NEAR(fit.period_s, 0.46875, 0.0005 * 0.46875);
  for (int k = 1; k * 0.46875 < 59.5; ++k) {
    const double click = k * 0.46875;
    const double nearest = fit.phase_s + fit.period_s * std::round((click - fit.phase_s) / fit.period_s);
    EXPECT_NEAR(nearest, click, 0.010) << "click " << k;
  }
}

TEST(FallbackTracker, A96BpmSongEndsOnTheBeat) {
  // 96 BPM is 625 ms, 26.9 frames of 23 ms: a grid at a whole number of
  // frames would end 150 ms off after 90 s.
  test::TempDir dir;
  const std::string path = dir.file("song96.mp3");
  test::ffmpeg({"-f", "lavfi", "-i", "aevalsrc='" + groove_expr("0.625") + "':s=44100:d=90", path});
  const GridFit fit = fallback_grid(path, 90.0);
  ASSERT_TRUE(fit.accepted) << fit.error_s;
  ASSERT_FALSE(fit.grid.empty());
  const double last = fit.grid.back();
  EXPECT_GT(last, 89.0);
  EXPECT_NEAR(last, 0.625 * std::round(last / 0.625), 0.020);
  // The standard tracker's own beats come back beside them.
  EXPECT_FALSE(classical_beat_times(decode_audio(path, kAnalysisSampleRate)).standard_beats.empty());
}

// The spectra made while the song decodes give the same beats as those the
// tracker makes itself; spectra that do not fit the signal are refused.
TEST(FallbackTracker, TracksTheSameFromTheSpectraMadeDuringTheDecode) {
  test::TempDir dir;
  const std::string path = dir.file("groove.mp3");
  test::ffmpeg({"-f", "lavfi", "-i", "aevalsrc='" + groove_expr("0.5") + "':s=44100:d=20", path});
  FallbackSpectraStream stream(kAnalysisSampleRate);
  const AudioSignal signal = decode_audio(path, kAnalysisSampleRate, system_tool_locator(),
                                          [&](std::span<const float> samples) { stream.push(samples); });
  const FallbackSpectra spectra = stream.finish();
  EXPECT_TRUE(
      spectra.pitch_classes.cwiseEqual(dsp::pitch_class_profile(signal.samples, signal.sample_rate)).all());
  const ClassicalBeats own = classical_beat_times(signal);
  const ClassicalBeats streamed = classical_beat_times(signal, spectra);
  EXPECT_FALSE(own.beats.empty());
  EXPECT_EQ(streamed.beats, own.beats);
  EXPECT_EQ(streamed.standard_beats, own.standard_beats);
  FallbackSpectra short_mel = spectra;
  short_mel.mel_db.conservativeResize(Eigen::NoChange, spectra.mel_db.cols() - 1);
  FallbackSpectra short_profile = spectra;
  short_profile.pitch_classes.conservativeResize(Eigen::NoChange, spectra.pitch_classes.cols() - 1);
  EXPECT_THROW(classical_beat_times(signal, short_mel), std::invalid_argument);
  EXPECT_THROW(classical_beat_times(signal, short_profile), std::invalid_argument);
}

// The bass between the beats outweighs the kicks in the low band, but the
// snare marks the beats: the fallback's beats stay on them rather than
// moving onto the bass notes.
TEST(FallbackTracker, KeepsTheBeatsThatASnareMarksOverAnOffBeatBass) {
  const AudioSignal signal = test::backbeat_over_off_beat_bass();
  const ClassicalBeats found = classical_beat_times(signal);
  ASSERT_GT(found.beats.size(), 70U);
  for (const double beat : found.beats) EXPECT_NEAR(beat, 0.5 * std::round(beat / 0.5), 0.03) << beat;
}

// Kicks every three quarters of the beat, straight across the bar lines,
// under chords that change every bar: the chords give the beat away.
TEST(FallbackTracker, FindsTheBeatUnderADottedChainFromTheChords) {
  const double beat_s = 60.0 / 104;
  const ClassicalBeats found = classical_beat_times(test::dotted_chain_under_chords(beat_s));
  ASSERT_GT(found.beats.size(), 60U);
  // The last beats, where the signal ends in the middle of a bar, follow the kicks.
  for (const double beat : found.beats) {
    if (beat < 38.0) {
      EXPECT_NEAR(beat, beat_s * std::round(beat / beat_s), 0.03) << beat;
    }
  }
}

// Silence and signals too short for a beat give no beats and no failure,
// with or without the spectrogram made during the decode.
TEST(FallbackTracker, FindsNoBeatsInSilenceOrAFewFrames) {
  for (const std::size_t samples :
       {std::size_t{0}, std::size_t{100}, std::size_t{11025}, std::size_t{441000}}) {
    const AudioSignal silence{std::vector<float>(samples, 0.0F), kAnalysisSampleRate};
    FallbackSpectraStream stream(kAnalysisSampleRate);
    stream.push(silence.samples);
    const ClassicalBeats own = classical_beat_times(silence);
    const ClassicalBeats streamed = classical_beat_times(silence, stream.finish());
    EXPECT_TRUE(own.beats.empty()) << samples << " samples";
    EXPECT_EQ(streamed.beats, own.beats) << samples << " samples";
    EXPECT_EQ(streamed.standard_beats, own.standard_beats) << samples << " samples";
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

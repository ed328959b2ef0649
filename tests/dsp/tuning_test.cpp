#include "dsp/tuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "dsp/section_signals.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

// `hz` moved by `semitones` (fractions of a semitone).
float detuned(double hz, double semitones) { return static_cast<float>(hz * std::pow(2.0, semitones / 12)); }

// Deviations sit mid-way in their histogram bin (0.255 rather than 0.25),
// so that float rounding cannot move them across an edge.
TEST(PitchTuning, IsTheCommonestDeviationFromTheGrid) {
  struct Case {
    const char* name;
    std::vector<float> hz;
    int bins_per_octave;
    double expected;
  };
  const std::vector<Case> cases = {
      {"on the grid", {440.0F, 220.0F, 261.6256F, 329.6276F}, 12, 0.0},
      {"a quarter semitone sharp", {detuned(440, 0.255), detuned(220, 0.255)}, 12, 0.25},
      {"0.6 sharp is 0.4 flat of the next", {detuned(440, 0.605)}, 12, -0.40},
      {"the majority wins", {detuned(440, 0.105), detuned(880, 0.105), detuned(261.6256, -0.195)}, 12, 0.10},
      {"in thirds of a semitone", {detuned(440, 0.105)}, 36, 0.31},
      {"nothing positive", {0.0F, -5.0F}, 12, 0.0},
      {"nothing at all", {}, 12, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(pitch_tuning(c.hz, 0.01, c.bins_per_octave), c.expected, 1e-9) << c.name;
  EXPECT_THROW(pitch_tuning({}, 0.0), std::invalid_argument);
  EXPECT_THROW(pitch_tuning({}, 0.01, 0), std::invalid_argument);
}

TEST(EstimateTuning, FindsAChordTenCentsSharp) {
  std::vector<float> y(22050 * 3);
  for (std::size_t n = 0; n < y.size(); ++n) {
    const double t = static_cast<double>(n) / 22050;
    double v = 0.0;
    for (double hz : {220.0, 277.1826, 329.6276})
      v += 0.2 * std::sin(2 * std::numbers::pi * detuned(hz, 0.1) * t);
    y[n] = static_cast<float>(v);
  }
  // Parabolic interpolation of a peak of a Hann-windowed spectrum is biased
  // by up to about 2 cents at these frequencies (librosa finds the same:
  // 0.11 and 0.35).
  EXPECT_NEAR(estimate_tuning(y, 22050), 0.10, 0.02);
  TuningParams thirds;
  thirds.bins_per_octave = 36;
  EXPECT_NEAR(estimate_tuning(y, 22050, thirds), 0.30, 0.06);
  EXPECT_EQ(estimate_tuning(std::vector<float>(22050, 0.0F), 22050), 0.0);
  EXPECT_EQ(estimate_tuning({}, 22050), 0.0);

  // From the magnitude spectrogram, the same estimates; 30 s of the chord
  // shares the frames between two threads.
  std::vector<float> longer;
  for (int i = 0; i < 10; ++i) longer.insert(longer.end(), y.begin(), y.end());
  const Eigen::MatrixXf magnitude = stft(longer).cwiseAbs();
  EXPECT_EQ(estimate_tuning_from_magnitude(magnitude, 22050), estimate_tuning(longer, 22050));
  EXPECT_EQ(estimate_tuning_from_magnitude(magnitude, 22050, thirds), estimate_tuning(longer, 22050, thirds));
  EXPECT_EQ(estimate_tuning_from_magnitude(Eigen::MatrixXf::Zero(1025, 10), 22050), 0.0);
  EXPECT_THROW(estimate_tuning_from_magnitude(Eigen::MatrixXf::Zero(513, 10), 22050), std::invalid_argument);
}

// Tolerance: one histogram step (0.01 of a bin). Peak frequencies come
// from a float32 spectrum computed in another order than librosa's, so one
// can land on the other side of a histogram edge; that moves the estimate
// only when two histogram bins are nearly tied. Measured: identical.
TEST(TuningParity, MatchesLibrosaOnGeneratedMusic) {
  const auto& signals = test::section_signals();
  for (const std::string& path : {test::parity_signals().music, signals.three_parts, signals.sharp_chord}) {
    const auto ref = test::section_reference("chroma:" + path);
    const AudioSignal signal = decode_audio(path, 22050);
    TuningParams params;
    params.bins_per_octave = 36;
    EXPECT_NEAR(estimate_tuning(signal.samples, signal.sample_rate, params), ref["tuning"].get<double>(),
                0.01 + 1e-9)
        << path;
  }
}

}  // namespace
}  // namespace kestrun::dsp

#include "dsp/mel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/librosa_reference.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

TEST(MelScale, IsLinearBelowOneKilohertzAndLogarithmicAbove) {
  struct Case {
    double hz;
    double mel;
  };
  const std::vector<Case> cases = {
      {0.0, 0.0}, {200.0, 3.0}, {1000.0, 15.0}, {6400.0, 42.0}, {11025.0, 49.9106}};
  for (const auto& c : cases) {
    EXPECT_NEAR(hz_to_mel(c.hz), c.mel, 1e-4) << c.hz;
    EXPECT_NEAR(mel_to_hz(hz_to_mel(c.hz)), c.hz, 1e-9) << c.hz;
  }
  const std::vector<double> f = mel_frequencies(130, 0.0, 11025.0);
  EXPECT_EQ(f.front(), 0.0);
  EXPECT_NEAR(f.back(), 11025.0, 1e-9);
}

// Tolerance: relative 1e-6. The filter bank follows librosa's arithmetic
// (double precision, stored as float32 before the area scaling) and is in
// fact bit-identical; the margin is for libm differences in exp and log.
// From a magnitude spectrogram the bands are those of the signal itself, to
// float32 rounding of the squared magnitudes (tolerance 1e-5 of the largest
// band), over enough frames for two threads.
TEST(MelSpectrogram, FromTheMagnitudeEqualsFromTheSignal) {
  std::vector<float> y(30 * 22050);
  for (std::size_t n = 0; n < y.size(); ++n) {
    const double t = static_cast<double>(n) / 22050;
    y[n] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (220 + 40 * t) * t) +
                              0.1 * std::sin(2 * std::numbers::pi * 3000 * t));
  }
  const Eigen::MatrixXf direct = mel_spectrogram(y, 22050);
  const Eigen::MatrixXf from_magnitude = mel_spectrogram_from_magnitude(magnitude_spectrogram(y), 22050);
  ASSERT_EQ(from_magnitude.rows(), direct.rows());
  ASSERT_EQ(from_magnitude.cols(), direct.cols());
  EXPECT_LE((from_magnitude - direct).cwiseAbs().maxCoeff(), 1e-5 * direct.maxCoeff());
  EXPECT_THROW(mel_spectrogram_from_magnitude(Eigen::MatrixXf(1, 4), 22050), std::invalid_argument);
}

TEST(MelParity, FilterBankMatchesLibrosa) {
  struct Case {
    double sr;
    int n_fft;
  };
  const std::vector<Case> cases = {{22050, 2048}, {8000, 512}, {44100, 4096}};
  std::vector<std::string> requests;
  for (const auto& c : cases)
    requests.push_back("mel:" + std::to_string(static_cast<int>(c.sr)) + ":" + std::to_string(c.n_fft));
  const auto ref = test::librosa_reference(requests);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Eigen::MatrixXf bank = mel_filter_bank(cases[i].sr, cases[i].n_fft);
    const auto& r = ref[requests[i]];
    ASSERT_EQ(bank.rows(), r["shape"][0].get<int>());
    ASSERT_EQ(bank.cols(), r["shape"][1].get<int>());
    const std::vector<double> expected = r["weights"].get<std::vector<double>>();
    const std::vector<float> actual(bank.data(), bank.data() + bank.size());
    EXPECT_LE(test::relative_max_error(actual, expected), 1e-6) << requests[i];
  }
}

TEST(PowerToDb, FloorsAtAminAndTopDb) {
  Eigen::MatrixXf power(1, 5);
  power << 1.0F, 0.1F, 1e-12F, 0.0F, 100.0F;
  const Eigen::MatrixXf db = power_to_db(power);
  EXPECT_NEAR(db(0, 0), 0.0F, 1e-6);
  EXPECT_NEAR(db(0, 1), -10.0F, 1e-5);
  EXPECT_NEAR(db(0, 4), 20.0F, 1e-5);
  EXPECT_NEAR(db(0, 2), -60.0F, 1e-5);  // 20 dB - 80 dB floor
  EXPECT_NEAR(db(0, 3), -60.0F, 1e-5);
  const Eigen::MatrixXf unfloored = power_to_db(power, {1.0, 1e-10, std::nullopt});
  EXPECT_NEAR(unfloored(0, 2), -100.0F, 1e-4);  // amin 1e-10
  EXPECT_NEAR(power_to_db(power, {100.0, 1e-10, std::nullopt})(0, 0), -20.0F, 1e-5);
}

// Tolerance: librosa multiplies power and filter bank with float32 BLAS, this
// code with a float32 sum over each filter's bins, so sums differ by a few
// float32 roundings: relative 1e-5 per band value, 1e-4 dB (measured: 3.3e-7
// and 7.6e-6 dB).
TEST(MelParity, MelSpectrogramAndDecibelsMatchLibrosa) {
  const auto& signals = test::parity_signals();
  const auto ref =
      test::librosa_reference({"spectra:" + signals.short_music})["spectra:" + signals.short_music];
  const AudioSignal signal = decode_audio(signals.short_music, 22050);
  const Eigen::MatrixXf mel = mel_spectrogram(signal.samples, 22050);
  ASSERT_EQ(mel.rows(), 128);
  ASSERT_EQ(mel.cols(), ref["mel_shape"][1].get<int>());
  const std::vector<double> expected = ref["mel"].get<std::vector<double>>();
  double worst = 0;
  for (Eigen::Index i = 0; i < mel.size(); ++i) {
    const double e = expected[static_cast<std::size_t>(i)];
    worst = std::max(worst, std::abs(mel.data()[i] - e) / std::max(e, 1e-10));
  }
  EXPECT_LE(worst, 1e-5);
  const Eigen::MatrixXf db = power_to_db(mel);
  const std::vector<double> expected_db = ref["mel_db"].get<std::vector<double>>();
  double worst_db = 0;
  for (Eigen::Index i = 0; i < db.size(); ++i) {
    worst_db = std::max(worst_db, std::abs(db.data()[i] - expected_db[static_cast<std::size_t>(i)]));
  }
  EXPECT_LE(worst_db, 1e-4);
}

}  // namespace
}  // namespace kestrun::dsp

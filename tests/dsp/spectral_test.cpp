#include "dsp/spectral.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <random>

#include "dsp/librosa_reference.h"
#include "dsp/measured.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

std::vector<float> sine(double hz, std::size_t n = 22050) {
  std::vector<float> y(n);
  for (std::size_t i = 0; i < n; ++i)
    y[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 22050));
  return y;
}

std::vector<float> white_noise(std::size_t n = 22050) {
  std::mt19937 random(11);
  std::normal_distribution<float> normal(0.0F, 0.2F);
  std::vector<float> y(n);
  for (float& v : y) v = normal(random);
  return y;
}

double mean(const std::vector<double>& v, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += v[i];
  return sum / static_cast<double>(to - from);
}

TEST(SpectralFeatures, PureTonesAndNoise) {
  // Frames 2 to 40 lie wholly inside the signal.
  for (const double hz : {440.0, 1000.0, 3000.0}) {
    const Eigen::MatrixXf magnitude = magnitude_spectrogram(sine(hz));
    const std::vector<double> centroid = spectral_centroid(magnitude, 22050);
    const std::vector<double> bandwidth = spectral_bandwidth(magnitude, 22050);
    EXPECT_EQ(spectral_bandwidth(magnitude, 22050, centroid), bandwidth) << hz << " Hz";
    const std::vector<double> flatness = spectral_flatness(magnitude);
    for (std::size_t t = 2; t < 40; ++t) {
      EXPECT_NEAR(centroid[t], hz, 2.0) << hz << " Hz, frame " << t;
      EXPECT_LT(bandwidth[t], 30.0) << hz << " Hz, frame " << t;  // the Hann main lobe: a few bins
      EXPECT_LT(flatness[t], 1e-3) << hz << " Hz, frame " << t;
    }
  }
  // White noise: centroid near a quarter of the rate, bandwidth near
  // sr / (4 sqrt(3)) (a uniform spread over 0 to sr / 2), flatness near
  // exp(-0.5772) = 0.56 (the geometric over the arithmetic mean of
  // exponentially distributed powers).
  const Eigen::MatrixXf magnitude = magnitude_spectrogram(white_noise());
  EXPECT_NEAR(mean(spectral_centroid(magnitude, 22050), 2, 40), 22050 / 4.0, 150.0);
  EXPECT_NEAR(mean(spectral_bandwidth(magnitude, 22050), 2, 40), 22050 / (4 * std::sqrt(3.0)), 150.0);
  EXPECT_NEAR(mean(spectral_flatness(magnitude), 2, 40), 0.56, 0.03);
}

TEST(SpectralFeatures, SilenceGivesZeroCentroidAndContrastAndFlatnessOne) {
  const Eigen::MatrixXf silence = Eigen::MatrixXf::Zero(1025, 10);
  for (double v : spectral_centroid(silence, 22050)) EXPECT_EQ(v, 0.0);
  for (double v : spectral_bandwidth(silence, 22050)) EXPECT_EQ(v, 0.0);
  for (double v : spectral_flatness(silence)) EXPECT_NEAR(v, 1.0, 1e-12);  // every bin at the floor
  const Eigen::MatrixXd contrast = spectral_contrast(silence, 22050);
  EXPECT_EQ(contrast.rows(), 7);
  EXPECT_EQ(contrast.cols(), 10);
  EXPECT_EQ(contrast.cwiseAbs().maxCoeff(), 0.0);
}

// Flatness from the product of a frame's values stays the geometric mean
// where the product itself would overflow or vanish: loud and quiet frames of
// a thousand bins, a silent one, and settings whose values the product could
// not hold (a floor of 1e-200, a power of 5 on magnitudes near 1e38), which
// take the per-bin sum. The two ways round differently, by about 1e-13
// relative here; an overflow or underflow would be off by orders of magnitude.
TEST(SpectralFlatness, HoldsForFramesFarFromUnitLevel) {
  Eigen::MatrixXf magnitude(1025, 7);
  for (Eigen::Index k = 0; k < magnitude.rows(); ++k) {
    magnitude(k, 0) = 1e18F * static_cast<float>(1 + k % 7);   // squares near 1e36 to 5e37
    magnitude(k, 1) = 1e-30F * static_cast<float>(1 + k % 5);  // below the floor
    magnitude(k, 2) = static_cast<float>(std::pow(10.0, (k % 40) - 20.0));
    magnitude(k, 3) = 0.0F;
    magnitude(k, 4) = 1e38F * static_cast<float>(1 + k % 3);
    // A run of moderate values that brings the product near the edge of its
    // range, then one at the other extreme: a silent bin under the 1e-200
    // floor, a loud one under the fifth power.
    magnitude(k, 5) = k % 16 == 15 ? 0.0F : 1e-5F;
    magnitude(k, 6) = k % 16 == 15 ? 1e38F : 100.0F;
  }
  const auto per_bin = [&](const FlatnessParams& params) {
    std::vector<double> expected;
    for (Eigen::Index t = 0; t < magnitude.cols(); ++t) {
      double logs = 0.0;
      double sum = 0.0;
      for (Eigen::Index k = 0; k < magnitude.rows(); ++k) {
        const double v = std::max(params.amin, std::pow(static_cast<double>(magnitude(k, t)), params.power));
        logs += std::log(v);
        sum += v;
      }
      expected.push_back(std::exp(logs / 1025.0) / (sum / 1025.0));
    }
    return expected;
  };
  FlatnessParams tiny_floor;
  tiny_floor.amin = 1e-200;
  FlatnessParams fifth_power;
  fifth_power.power = 5.0;
  for (const FlatnessParams& params : {FlatnessParams{}, tiny_floor, fifth_power}) {
    const std::vector<double> actual = spectral_flatness(magnitude, params);
    const std::vector<double> expected = per_bin(params);
    for (std::size_t t = 0; t < actual.size(); ++t) {
      EXPECT_NEAR(actual[t], expected[t], 1e-9 * expected[t])
          << "frame " << t << ", amin " << params.amin << ", power " << params.power;
    }
  }
}

TEST(SpectralContrast, IsHighInTheBandOfATone) {
  // 1000 Hz lies in band 3 (800-1600 Hz); noise has no peaks.
  const Eigen::MatrixXd tone = spectral_contrast(magnitude_spectrogram(sine(1000.0)), 22050);
  Eigen::Index band = 0;
  tone.col(20).maxCoeff(&band);
  EXPECT_EQ(band, 3);
  const std::vector<double> tone_mean = contrast_band_mean(tone);
  const std::vector<double> noise_mean =
      contrast_band_mean(spectral_contrast(magnitude_spectrogram(white_noise()), 22050));
  EXPECT_GT(tone.col(20)(3), 60.0);
  EXPECT_LT(mean(noise_mean, 2, 40), 30.0);
  EXPECT_NEAR(tone_mean[20], tone.col(20).mean(), 1e-12);
}

TEST(SpectralFeatures, RejectBadInput) {
  // A negative, infinite or NaN magnitude anywhere, the last value included,
  // in a spectrogram small or large enough to be checked in two halves.
  struct Bad {
    Eigen::Index row, col;
    float value;
  };
  for (const Eigen::Index frames : {3, 300}) {
    for (const Bad bad : {Bad{5, 1, -1.0F}, Bad{7, frames * 2 / 3, std::numeric_limits<float>::infinity()},
                          Bad{1024, frames - 1, std::numeric_limits<float>::quiet_NaN()}}) {
      Eigen::MatrixXf magnitude = Eigen::MatrixXf::Ones(1025, frames);
      magnitude(bad.row, bad.col) = bad.value;
      const std::vector<double> centroid(static_cast<std::size_t>(frames), 100.0);
      EXPECT_THROW(spectral_centroid(magnitude, 22050), std::invalid_argument) << bad.value;
      EXPECT_THROW(spectral_flatness(magnitude), std::invalid_argument) << bad.value;
      EXPECT_THROW(spectral_bandwidth(magnitude, 22050, centroid), std::invalid_argument) << bad.value;
    }
  }
  // A centroid for each frame, no more and no fewer.
  EXPECT_THROW(spectral_bandwidth(Eigen::MatrixXf::Ones(1025, 3), 22050, std::vector<double>(2, 100.0)),
               std::invalid_argument);
  EXPECT_THROW(spectral_centroid(Eigen::MatrixXf::Ones(1, 3), 22050), std::invalid_argument);
  EXPECT_THROW(spectral_centroid(Eigen::MatrixXf::Ones(1025, 3), 0.0), std::invalid_argument);
  EXPECT_THROW(spectral_bandwidth(Eigen::MatrixXf::Ones(1025, 3), 22050, {0.0, true}), std::invalid_argument);
  // At 8 kHz the sixth octave band would start at 6400 Hz, above 4000 Hz.
  EXPECT_THROW(spectral_contrast(Eigen::MatrixXf::Ones(257, 3), 8000), std::invalid_argument);
  // 64-point frames, bins every 344 Hz: band 0 (0-100 Hz) holds bin 0 alone and leaves it out.
  EXPECT_THROW(spectral_contrast(Eigen::MatrixXf::Ones(33, 3), 22050, {100.0, 6, 0.02}),
               std::invalid_argument);
  EXPECT_THROW(spectral_contrast(Eigen::MatrixXf::Ones(1025, 3), 22050, {200.0, 6, 1.0}),
               std::invalid_argument);
  EXPECT_THROW(spectral_flatness(Eigen::MatrixXf::Ones(1025, 3), {2.0, 0.0}), std::invalid_argument);
}

// Tolerances, relative to each curve's largest value: centroid and
// bandwidth 1e-7, flatness 1e-5, and contrast 1e-5 dB absolute (measured:
// 1.8e-8, 1.3e-8, 1.8e-6 and 1.2e-6 dB). The magnitudes differ from
// librosa's by FFT rounding (FFTW against pocketfft, about a float32 ulp);
// centroid and bandwidth are then computed in double precision by both.
// Flatness and the peak and valley means are float32 in librosa and double
// here; flatness averages a thousand float32 logarithms.
TEST(SpectralParity, FeaturesMatchLibrosa) {
  const auto& signals = test::parity_signals();
  const auto refs = test::librosa_reference(
      {"features:" + signals.click, "features:" + signals.music, "features:" + signals.vocal});
  for (const std::string& path : {signals.click, signals.music, signals.vocal}) {
    const std::string name = std::filesystem::path(path).stem().string();
    const auto& ref = refs["features:" + path];
    const AudioSignal signal = decode_audio(path, 22050);
    const Eigen::MatrixXf magnitude = magnitude_spectrogram(signal.samples);
    const auto expect = [&](const char* key, const std::vector<double>& actual, double tolerance) {
      const std::vector<double> expected = ref[key].get<std::vector<double>>();
      ASSERT_EQ(actual.size(), expected.size()) << name << " " << key;
      const double error = test::relative_max_error(actual, expected);
      EXPECT_LE(error, tolerance) << name << " " << key;
      test::record_measured(std::string(key) + "_" + name, error);
    };
    expect("centroid", spectral_centroid(magnitude, 22050), 1e-7);
    expect("bandwidth", spectral_bandwidth(magnitude, 22050), 1e-7);
    expect("flatness", spectral_flatness(magnitude), 1e-5);
    expect("centroid_y", spectral_centroid(signal.samples, 22050), 1e-7);
    expect("flatness_y", spectral_flatness(signal.samples), 1e-5);

    const Eigen::MatrixXd contrast = spectral_contrast(magnitude, 22050);
    ASSERT_EQ(contrast.rows(), ref["contrast_shape"][0].get<int>());
    ASSERT_EQ(contrast.cols(), ref["contrast_shape"][1].get<int>());
    const std::vector<double> expected = ref["contrast"].get<std::vector<double>>();
    double worst_db = 0;
    for (Eigen::Index i = 0; i < contrast.size(); ++i) {
      worst_db = std::max(worst_db, std::abs(contrast.data()[i] - expected[static_cast<std::size_t>(i)]));
    }
    EXPECT_LE(worst_db, 1e-5) << name;
    test::record_measured("contrast_db_" + name, worst_db);
    const std::vector<double> band_mean = contrast_band_mean(contrast);
    const std::vector<double> expected_mean = ref["contrast_mean"].get<std::vector<double>>();
    double worst_mean = 0;
    for (std::size_t i = 0; i < band_mean.size(); ++i)
      worst_mean = std::max(worst_mean, std::abs(band_mean[i] - expected_mean[i]));
    EXPECT_LE(worst_mean, 1e-5) << name;
  }
}

}  // namespace
}  // namespace kestrun::dsp

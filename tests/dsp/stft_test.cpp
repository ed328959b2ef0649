#include "dsp/stft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "dsp/librosa_reference.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

TEST(HannWindow, IsPeriodic) {
  const std::vector<double> w = hann_window(8);
  const std::vector<double> expected = {0.0, 0.1464466094067262, 0.5, 0.8535533905932737,
                                        1.0, 0.8535533905932738, 0.5, 0.1464466094067263};
  ASSERT_EQ(w.size(), expected.size());
  for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], expected[i], 1e-15) << i;
}

TEST(StftFrameCount, FollowsCentringAndHop) {
  struct Case {
    std::size_t samples;
    StftParams params;
    std::size_t frames;
  };
  const std::vector<Case> cases = {
      {0, {}, 1},  // padding alone fills one frame
      {511, {}, 1},
      {512, {}, 2},
      {22050, {}, 44},  // 1 + 22050 / 512
      {2047, {2048, 512, false}, 0},
      {2048, {2048, 512, false}, 1},
      {4096, {2048, 512, false}, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(stft_frame_count(c.samples, c.params), c.frames) << c.samples;
  EXPECT_THROW(stft_frame_count(10, {2048, 0, true}), std::invalid_argument);
}

TEST(Stft, PutsASineInItsBinAndCentresFrames) {
  // 1 kHz lies at bin 1000 / (22050 / 2048) = 92.9.
  std::vector<float> y(22050);
  for (std::size_t n = 0; n < y.size(); ++n)
    y[n] = static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * n / 22050.0));
  const Eigen::MatrixXf power = power_spectrogram(y);
  ASSERT_EQ(power.rows(), 1025);
  ASSERT_EQ(power.cols(), 44);
  Eigen::Index peak_bin = 0;
  power.col(20).maxCoeff(&peak_bin);
  EXPECT_EQ(peak_bin, 93);
  // Frame 0 is centred on sample 0: half of its window lies in the padding.
  EXPECT_NEAR(power.col(0).sum() / power.col(20).sum(), 0.5, 0.05);

  // An impulse at sample 1024 lies in frames 0 to 4; its spectrum is flat.
  std::vector<float> impulse(4096, 0.0F);
  impulse[1024] = 1.0F;
  const Eigen::MatrixXf mag = magnitude_spectrogram(impulse);
  const std::vector<double> w = hann_window(2048);
  for (Eigen::Index t = 0; t < mag.cols(); ++t) {
    const double offset = 1024.0 + 1024.0 - 512.0 * static_cast<double>(t);
    const double expected = offset >= 0 && offset < 2048 ? w[static_cast<std::size_t>(offset)] : 0.0;
    EXPECT_NEAR(mag.col(t).minCoeff(), expected, 1e-6) << t;
    EXPECT_NEAR(mag.col(t).maxCoeff(), expected, 1e-6) << t;
  }
}

TEST(Stft, GivesTheSameResultsFromConcurrentThreads) {
  // Threads that plan new transform sizes at the same moment must neither
  // corrupt FFTW's planner nor each other's results.
  std::vector<float> y(8000);
  for (std::size_t n = 0; n < y.size(); ++n) y[n] = static_cast<float>(std::sin(0.01 * n * n / 8000.0));
  const std::vector<int> sizes = {256, 384, 640, 1000, 1536, 4096};
  std::vector<Eigen::MatrixXf> concurrent(sizes.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    threads.emplace_back([&, i] { concurrent[i] = power_spectrogram(y, {sizes[i], 128, true}); });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(concurrent[i], power_spectrogram(y, {sizes[i], 128, true})) << sizes[i];
  }
}

// Tolerance: largest difference <= 1e-6 of the largest power (measured
// 9e-8). librosa transforms in double precision and stores complex64, as this
// code does; what differs is rounding inside the FFT (FFTW against pocketfft).
TEST(StftParity, PowerSpectrogramMatchesLibrosa) {
  const auto& signals = test::parity_signals();
  // librosa runs now, so that a change of it shows here.
  const auto ref =
      test::live_librosa_reference({"spectra:" + signals.short_music})["spectra:" + signals.short_music];
  const AudioSignal signal = decode_audio(signals.short_music, 22050);
  const Eigen::MatrixXf power = power_spectrogram(signal.samples);
  ASSERT_EQ(power.rows(), ref["power_shape"][0].get<int>());
  ASSERT_EQ(power.cols(), ref["power_shape"][1].get<int>());
  const std::vector<double> expected = ref["power"].get<std::vector<double>>();
  const std::vector<float> actual(power.data(), power.data() + power.size());
  EXPECT_LE(test::relative_max_error(actual, expected), 1e-6);
}

}  // namespace
}  // namespace kestrun::dsp

#include "dsp/istft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>

#include "dsp/librosa_reference.h"
#include "dsp/measured.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0F, 1.0F);
  std::vector<float> y(n);
  for (float& v : y) v = uniform(random);
  return y;
}

double max_difference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from,
                      std::size_t to) {
  double worst = 0;
  for (std::size_t i = from; i < to; ++i) worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
  return worst;
}

// The inverse of an unmodified STFT is the signal again (to float32
// rounding of the stored spectrum), whatever the length, window size or
// hop. Uncentred frames leave the first and last samples covered only by
// the window's zero end, so only the inside is compared there.
TEST(Istft, InvertsTheStft) {
  struct Case {
    std::size_t samples;
    StftParams params;
  };
  const std::vector<Case> cases = {
      {22050, {}},  // 43 hops and a partial one
      {5000, {1024, 256, true}},
      {3001, {1023, 256, true}},  // odd transform size
      {4096, {512, 128, false}},
      {700, {2048, 512, true}},   // shorter than one window
      {9001, {1000, 300, true}},  // a hop that does not divide the window
      {9001, {1000, 300, false}},
  };
  for (const auto& c : cases) {
    const std::vector<float> y = noise(c.samples, 3);
    const std::vector<float> back = istft(stft(y, c.params), c.params, y.size());
    ASSERT_EQ(back.size(), y.size());
    const std::size_t margin = c.params.center ? 0 : static_cast<std::size_t>(c.params.n_fft);
    EXPECT_LE(max_difference(back, y, margin, y.size() - margin), 2e-6) << c.params.n_fft << " " << c.samples;
    // Asked for fewer samples, the inverse reads fewer frames and gives the
    // start of the same signal.
    const std::vector<float> start = istft(stft(y, c.params), c.params, y.size() / 3);
    EXPECT_EQ(start,
              std::vector<float>(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(start.size())))
        << c.params.n_fft << " " << c.samples;
    // Built with a sink, the same samples arrive in order, at most a
    // window's worth at a time, and nothing is kept.
    const Eigen::MatrixXcf frames = stft(y, c.params);
    std::vector<float> received;
    std::size_t largest = 0;
    OverlapAdd sum(static_cast<std::size_t>(frames.cols()), c.params, y.size(),
                   [&](std::span<const float> samples) {
                     received.insert(received.end(), samples.begin(), samples.end());
                     largest = std::max(largest, samples.size());
                   });
    std::vector<std::complex<double>> column(static_cast<std::size_t>(frames.rows()));
    for (std::size_t t = 0; t < sum.frames(); ++t) {
      for (std::size_t k = 0; k < column.size(); ++k)
        column[k] = frames(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(t));
      sum.add(t, column);
    }
    EXPECT_TRUE(sum.finish().empty());
    EXPECT_EQ(received, back) << c.params.n_fft << " " << c.samples;
    EXPECT_LE(largest, static_cast<std::size_t>(c.params.n_fft));
  }
}

TEST(Istft, OutputLengthFollowsTheFrames) {
  const Eigen::MatrixXcf frames = Eigen::MatrixXcf::Zero(1025, 10);
  EXPECT_EQ(istft(frames).size(), 512U * 9);  // n_fft + 9 hops - n_fft
  EXPECT_EQ(istft(frames, {2048, 512, false}).size(), 2048U + 512 * 9);
  EXPECT_EQ(istft(frames, {}, 100000).size(), 100000U);  // past the frames: zeros
  EXPECT_EQ(istft(Eigen::MatrixXcf(1025, 0)).size(), 0U);
  EXPECT_THROW(istft(frames, {1024, 256, true}), std::invalid_argument);
  EXPECT_THROW(istft(frames, {2048, 0, true}), std::invalid_argument);
}

// Tolerance: 2e-6 of the signal's peak (measured: 2.1e-7). librosa's
// inverse FFT of complex64 frames runs in single precision and its
// overlap-add accumulates in float32; this code does both in double
// precision, so the two differ by float32 rounding.
TEST(IstftParity, MatchesLibrosaOnAModifiedSpectrogram) {
  const auto& signals = test::parity_signals();
  const std::string request = "istft:" + signals.short_music;
  const auto ref = test::librosa_reference({request})[request];
  const AudioSignal signal = decode_audio(signals.short_music, 22050);
  Eigen::MatrixXcf spectrum = stft(signal.samples);
  // The modification made on the Python side.
  spectrum.bottomRows(spectrum.rows() - spectrum.rows() / 2).setZero();
  // np.linspace(0.5, 1.5, frames) in float32: i * step + 0.5, the last exactly 1.5.
  const Eigen::Index last = spectrum.cols() - 1;
  for (Eigen::Index t = 0; t <= last; ++t) {
    const double step = 1.0 / static_cast<double>(last);
    spectrum.col(t) *= t == last ? 1.5F : static_cast<float>(static_cast<double>(t) * step + 0.5);
  }
  const std::size_t n = signal.samples.size();
  for (const auto& [key, length] :
       {std::pair<const char*, std::optional<std::size_t>>{"with_length", n},
        std::pair<const char*, std::optional<std::size_t>>{"without_length", std::nullopt},
        std::pair<const char*, std::optional<std::size_t>>{"short_length", n / 3}}) {
    const std::vector<float> actual = istft(spectrum, {}, length);
    const std::vector<double> expected = ref[key].get<std::vector<double>>();
    ASSERT_EQ(actual.size(), expected.size()) << key;
    const double error = test::relative_max_error(actual, expected);
    EXPECT_LE(error, 2e-6) << key;
    test::record_measured(std::string(key) + "_relative_error", error);
  }
}

}  // namespace
}  // namespace kestrun::dsp

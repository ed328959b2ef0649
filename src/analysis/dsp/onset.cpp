/*
 * Turns a mel spectrogram in decibels into one onset value per frame: each band's rise over the
 * frame `lag` earlier is taken, falls count as zero, and the bands are reduced to their mean or
 * median. The audio overloads compute that spectrogram first and end in onset_strength_from_db.
 * The curve is shifted right by leading_zeros, so its first entries stay zero while its length
 * remains the number of spectrogram frames.
 */
#include "analysis/dsp/onset.h"

#include <algorithm>
#include <stdexcept>

#include "analysis/dsp/two_halves.h"

namespace kestrun::dsp {

namespace {

// Band values are summed in band order in single precision.
float band_mean(const std::vector<float>& rises) {
  float sum = 0.0F;
  for (float r : rises) sum += r;
  return sum / static_cast<float>(rises.size());
}

// The middle value, or the mean of the two middle values.
float band_median(std::vector<float>& rises) {
  const std::size_t n = rises.size();
  const auto mid = rises.begin() + static_cast<std::ptrdiff_t>(n / 2);
  // nth_element reorders the vector and leaves nothing larger than *mid before it, so for an even
  // count the lower middle value is the maximum of that part: 4, 1, 3, 2 gives 3 and 2, hence 2.5.
  std::nth_element(rises.begin(), mid, rises.end());
  if (n % 2 == 1) return *mid;
  const float below = *std::max_element(rises.begin(), mid);
  return (below + *mid) / 2.0F;
}

// Below this many frames (about 12 s at hop 512) a second thread is not worth starting.
constexpr std::size_t kFramesForTwoThreads = 512;

// With lag 1, n_fft 2048, hop 512 and centring this is 1 + 2048 / 1024 = 3, so output frame 3
// holds the rise from spectrogram frame 0 to frame 1.
std::size_t leading_zeros(const OnsetParams& params) {
  std::size_t zeros = static_cast<std::size_t>(params.lag);
  if (params.stft.center) zeros += static_cast<std::size_t>(params.stft.n_fft / (2 * params.stft.hop_length));
  return zeros;
}

}  // namespace

std::vector<float> onset_strength_from_db(const Eigen::MatrixXf& mel_db, const OnsetParams& params) {
  if (params.lag < 1) throw std::invalid_argument("onset_strength: lag must be positive");
  const auto frames = static_cast<std::size_t>(mel_db.cols());
  const auto lag = static_cast<Eigen::Index>(params.lag);
  std::vector<float> envelope(frames, 0.0F);
  if (mel_db.rows() == 0) return envelope;
  const std::size_t first = leading_zeros(params);
  // Each output frame depends on two spectrogram frames only.
  run_in_two_halves(frames, kFramesForTwoThreads, [&](int, std::size_t begin, std::size_t end) {
    // Each call needs its own buffer, because the halves may run at the same time and band_median
    // reorders it.
    std::vector<float> rises(static_cast<std::size_t>(mel_db.rows()));
    for (std::size_t out = std::max(begin, first); out < end; ++out) {
      const auto t = static_cast<Eigen::Index>(out - first) + lag;
      if (t >= mel_db.cols()) break;
      for (Eigen::Index b = 0; b < mel_db.rows(); ++b) {
        rises[static_cast<std::size_t>(b)] = std::max(0.0F, mel_db(b, t) - mel_db(b, t - lag));
      }
      envelope[out] = params.aggregate == BandAggregate::mean ? band_mean(rises) : band_median(rises);
    }
  });
  return envelope;
}

std::vector<float> onset_strength(std::span<const float> y, double sample_rate, const OnsetParams& params) {
  return onset_strength_from_db(power_to_db(mel_spectrogram(y, sample_rate, params.stft, params.mel)),
                                params);
}

std::vector<float> onset_strength(const AudioSignal& signal, const OnsetParams& params) {
  return onset_strength(signal.samples, signal.sample_rate, params);
}

}  // namespace kestrun::dsp

#include "dsp/onset.h"

#include <algorithm>
#include <stdexcept>

#include "dsp/parallel_parts.h"

namespace kestrun::dsp {

namespace {

// The positive band rises of one frame, in band order: how many there are,
// and the sum of all rises (the zeros add nothing) in single precision.
struct FrameRises {
  std::size_t positives = 0;
  float sum = 0.0F;
};

// Writes the positive values of now[b] - before[b] to the front of `rises`,
// in band order, without a branch per band.
FrameRises positive_rises(const float* now, const float* before, std::size_t bands, float* rises) {
  FrameRises frame;
  for (std::size_t b = 0; b < bands; ++b) {
    const float rise = now[b] - before[b];
    rises[frame.positives] = rise;
    frame.positives += rise > 0.0F ? 1 : 0;
  }
  for (std::size_t i = 0; i < frame.positives; ++i) frame.sum += rises[i];
  return frame;
}

// The k-th smallest of `zeros` zeros and the values of `positives`, which
// it reorders (nth_element): 0 among the zeros.
float kth_smallest(std::span<float> positives, std::size_t zeros, std::size_t k) {
  if (k < zeros) return 0.0F;
  const auto at = positives.begin() + static_cast<std::ptrdiff_t>(k - zeros);
  std::nth_element(positives.begin(), at, positives.end());
  return *at;
}

// No part holds fewer frames (about 6 s at hop 512).
constexpr std::size_t kFramesPerPart = 256;

std::size_t leading_zeros(const OnsetParams& params) {
  std::size_t zeros = static_cast<std::size_t>(params.lag);
  if (params.stft.center) zeros += static_cast<std::size_t>(params.stft.n_fft / (2 * params.stft.hop_length));
  return zeros;
}

}  // namespace

namespace detail {

float median_of_rises(std::span<float> positives, std::size_t zeros) {
  const std::size_t n = positives.size() + zeros;
  if (n == 0) return 0.0F;
  const std::size_t mid = n / 2;
  const float upper = kth_smallest(positives, zeros, mid);
  if (n % 2 == 1) return upper;
  // nth_element left the smaller positives before the upper middle value.
  float below = 0.0F;
  if (mid > zeros) {
    const auto at = positives.begin() + static_cast<std::ptrdiff_t>(mid - zeros);
    below = *std::max_element(positives.begin(), at);
  }
  return (below + upper) / 2.0F;
}

}  // namespace detail

std::vector<float> onset_strength_from_db(Eigen::Ref<const Eigen::MatrixXf> mel_db,
                                          const OnsetParams& params) {
  if (params.lag < 1) throw std::invalid_argument("onset_strength: lag must be positive");
  const auto frames = static_cast<std::size_t>(mel_db.cols());
  const auto lag = static_cast<Eigen::Index>(params.lag);
  std::vector<float> envelope(frames, 0.0F);
  if (mel_db.rows() == 0) return envelope;
  const std::size_t first = leading_zeros(params);
  // Each output frame depends on two spectrogram frames only.
  run_in_parts(frames, kFramesPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
    const auto bands = static_cast<std::size_t>(mel_db.rows());
    std::vector<float> rises(bands);
    for (std::size_t out = std::max(begin, first); out < end; ++out) {
      const auto t = static_cast<Eigen::Index>(out - first) + lag;
      if (t >= mel_db.cols()) break;
      const FrameRises frame =
          positive_rises(mel_db.col(t).data(), mel_db.col(t - lag).data(), bands, rises.data());
      envelope[out] =
          params.aggregate == BandAggregate::mean
              ? frame.sum / static_cast<float>(bands)
              : detail::median_of_rises(std::span(rises.data(), frame.positives), bands - frame.positives);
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

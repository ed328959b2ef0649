#include "dsp/hpss.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>

#include "dsp/istft.h"
#include "dsp/median_filter.h"
#include "dsp/parallel_parts.h"

namespace kestrun::dsp {

namespace {

void check(const HpssParams& params) {
  if (params.harmonic_width < 1 || params.percussive_width < 1) {
    throw std::invalid_argument("hpss: median filter widths must be at least 1");
  }
  if (!(params.power > 0)) throw std::invalid_argument("hpss: the mask power must be positive");
  if (!(params.harmonic_margin >= 1 && params.percussive_margin >= 1)) {
    throw std::invalid_argument("hpss: margins must be at least 1");
  }
}

// The soft mask of x against the reference r (both non-negative), in single
// precision: both are scaled by the larger before the power is taken, so
// that neither overflows nor vanishes.
class SoftMask {
 public:
  SoftMask(double power, bool split_zeros)
      : power_(static_cast<float>(power)),
        square_(power == 2.0),
        hard_(std::isinf(power)),
        empty_(split_zeros ? 0.5F : 0.0F) {}

  float operator()(float x, float r) const {
    if (hard_) return x > r ? 1.0F : 0.0F;
    const float z = std::max(x, r);
    if (z < std::numeric_limits<float>::min()) return empty_;
    float m = x / z;
    float q = r / z;
    if (square_) {
      m = m * m;
      q = q * q;
    } else {
      m = std::pow(m, power_);
      q = std::pow(q, power_);
    }
    return m / (m + q);
  }

 private:
  float power_;
  bool square_;
  bool hard_;
  float empty_;
};

// No part of the element-wise work holds fewer values.
constexpr std::size_t kValuesPerPart = 1 << 15;

// Frames of one block of the separation (about 12 s at hop 512).
constexpr std::size_t kFramesPerBlock = 512;
// No part of the magnitude holds fewer frames.
constexpr std::size_t kFramesPerPart = 256;

// One bin of a part: the masked magnitude with the mixture's phase (a zero
// bin has phase 1).
std::complex<float> masked_bin(std::complex<float> bin, float magnitude, float mask) {
  const bool zero = magnitude == 0.0F;
  const float divisor = zero ? 1.0F : magnitude;
  const float re = bin.real() / divisor + (zero ? 1.0F : 0.0F);
  const float im = bin.imag() / divisor;
  const float scaled = magnitude * mask;
  return {scaled * re, scaled * im};
}

// |z| as hypotf computes it for finite values: the square root of the
// double-precision sum of squares, rounded once.
float magnitude_of(std::complex<float> z) {
  const double re = z.real();
  const double im = z.imag();
  return static_cast<float>(std::sqrt(re * re + im * im));
}

Eigen::MatrixXf magnitudes(const Eigen::MatrixXcf& stft_matrix) {
  Eigen::MatrixXf out(stft_matrix.rows(), stft_matrix.cols());
  const auto n = static_cast<std::size_t>(stft_matrix.size());
  run_in_parts(n, kValuesPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out.data()[i] = magnitude_of(stft_matrix.data()[i]);
  });
  return out;
}

bool split_zeros(const HpssParams& params) {
  return params.harmonic_margin == 1.0 && params.percussive_margin == 1.0;
}

void check_pair(const HpssParams& harmonic, const HpssParams& percussive) {
  check(harmonic);
  check(percussive);
  if (harmonic.harmonic_width != percussive.harmonic_width ||
      harmonic.percussive_width != percussive.percussive_width || harmonic.power != percussive.power) {
    throw std::invalid_argument("hpss: both parts must use the same filter widths and mask power");
  }
}

// Turns each pair of medians into its pair of masks, in place: the harmonic
// mask as `harmonic` makes it and the percussive mask as `percussive` makes it.
void masks_from_medians(HpssMasks& medians, const HpssParams& harmonic, const HpssParams& percussive) {
  const SoftMask soft_harmonic(harmonic.power, split_zeros(harmonic));
  const SoftMask soft_percussive(percussive.power, split_zeros(percussive));
  const auto harmonic_margin = static_cast<float>(harmonic.harmonic_margin);
  const auto percussive_margin = static_cast<float>(percussive.percussive_margin);
  float* h = medians.harmonic.data();
  float* p = medians.percussive.data();
  run_in_parts(static_cast<std::size_t>(medians.harmonic.size()), kValuesPerPart,
               [&](std::size_t, std::size_t begin, std::size_t end) {
                 for (std::size_t i = begin; i < end; ++i) {
                   const float harmonic_median = h[i];
                   const float percussive_median = p[i];
                   h[i] = soft_harmonic(harmonic_median, percussive_median * harmonic_margin);
                   p[i] = soft_percussive(percussive_median, harmonic_median * percussive_margin);
                 }
               });
}

// The masks of frames [begin, end) of a magnitude spectrogram, from one pair
// of median filters; the filters along time still read the frames around.
HpssMasks block_masks(const Eigen::MatrixXf& magnitude, Eigen::Index begin, Eigen::Index end,
                      const HpssParams& harmonic, const HpssParams& percussive) {
  HpssMasks masks{median_filter_rows(magnitude, harmonic.harmonic_width, begin, end),
                  median_filter_columns(magnitude.middleCols(begin, end - begin), harmonic.percussive_width)};
  masks_from_medians(masks, harmonic, percussive);
  return masks;
}

// magnitudes(stft(y, params)) without keeping the complex spectrogram.
Eigen::MatrixXf stft_magnitude(std::span<const float> y, const StftParams& params) {
  const std::size_t frames = stft_frame_count(y.size(), params);
  Eigen::MatrixXf out(params.n_fft / 2 + 1, static_cast<Eigen::Index>(frames));
  run_in_parts(frames, kFramesPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
    for_each_stft_frame(y, params, begin, end,
                        [&](std::size_t t, std::span<const std::complex<double>> bins) {
                          float* column = out.col(static_cast<Eigen::Index>(t)).data();
                          for (std::size_t k = 0; k < bins.size(); ++k) {
                            column[k] = magnitude_of(std::complex<float>(bins[k]));
                          }
                        });
  });
  return out;
}

enum class Parts { harmonic, percussive, both };

// The separation a block of frames at a time: only the magnitude and the
// results are kept whole, the complex spectrum and the masks one block at a
// time. Each block's frames are transformed once: a block is separated as
// soon as the magnitude reaches half a filter width past it, which the
// filters along time read. Each part's inverse transform runs on a thread of
// its own.
SharedHpss separate(std::span<const float> y, const HpssParams& harmonic, const HpssParams& percussive,
                    const StftParams& stft_params, Parts parts, const SampleSink& percussive_sink = nullptr) {
  check_pair(harmonic, percussive);
  const std::size_t frames = stft_frame_count(y.size(), stft_params);
  SharedHpss out;
  out.magnitude.resize(stft_params.n_fft / 2 + 1, static_cast<Eigen::Index>(frames));
  Eigen::MatrixXf& magnitude = out.magnitude;
  std::optional<OverlapAdd> harmonic_sum;
  std::optional<OverlapAdd> percussive_sum;
  if (parts != Parts::percussive) harmonic_sum.emplace(frames, stft_params, y.size());
  if (parts != Parts::harmonic) percussive_sum.emplace(frames, stft_params, y.size(), percussive_sink);

  struct Block {
    std::size_t begin;
    Eigen::MatrixXcf spectrum;
  };
  const auto separate_block = [&](const Block& block) {
    const std::size_t end = block.begin + static_cast<std::size_t>(block.spectrum.cols());
    const HpssMasks masks = block_masks(magnitude, static_cast<Eigen::Index>(block.begin),
                                        static_cast<Eigen::Index>(end), harmonic, percussive);
    const auto invert = [&](const Eigen::MatrixXf& mask, OverlapAdd& sum) {
      std::vector<std::complex<double>> bins(static_cast<std::size_t>(block.spectrum.rows()));
      for (std::size_t t = block.begin; t < std::min(end, sum.frames()); ++t) {
        const auto column = static_cast<Eigen::Index>(t - block.begin);
        for (std::size_t k = 0; k < bins.size(); ++k) {
          const auto b = static_cast<Eigen::Index>(k);
          bins[k] = std::complex<double>(masked_bin(
              block.spectrum(b, column), magnitude(b, static_cast<Eigen::Index>(t)), mask(b, column)));
        }
        sum.add(t, bins);
      }
    };
    run_tasks(2, [&](std::size_t half) {
      if (half == 0 && harmonic_sum) invert(masks.harmonic, *harmonic_sum);
      if (half == 1 && percussive_sum) invert(masks.percussive, *percussive_sum);
    });
  };

  const auto reach = static_cast<std::size_t>(harmonic.harmonic_width / 2);
  std::deque<Block> waiting;
  for (std::size_t begin = 0; begin < frames; begin += kFramesPerBlock) {
    const std::size_t end = std::min(frames, begin + kFramesPerBlock);
    Block block{begin, stft_frames(y, stft_params, begin, end)};
    magnitude.middleCols(static_cast<Eigen::Index>(begin), static_cast<Eigen::Index>(end - begin)) =
        magnitudes(block.spectrum);
    waiting.push_back(std::move(block));
    while (
        !waiting.empty() &&
        (end == frames ||
         waiting.front().begin + static_cast<std::size_t>(waiting.front().spectrum.cols()) + reach <= end)) {
      separate_block(waiting.front());
      waiting.pop_front();
    }
  }
  if (harmonic_sum) out.harmonic = harmonic_sum->finish();
  if (percussive_sum) out.percussive = percussive_sum->finish();
  return out;
}

HpssSignals signals_of(SharedHpss&& shared) {
  return {std::move(shared.harmonic), std::move(shared.percussive)};
}

}  // namespace

HpssMasks hpss_masks(const Eigen::MatrixXf& magnitude, const HpssParams& params) {
  check(params);
  HpssMasks masks{median_filter_rows(magnitude, params.harmonic_width),
                  median_filter_columns(magnitude, params.percussive_width)};
  masks_from_medians(masks, params, params);
  return masks;
}

HpssSpectrograms hpss(const Eigen::MatrixXcf& stft_matrix, const HpssParams& params) {
  const Eigen::MatrixXf magnitude = magnitudes(stft_matrix);
  const HpssMasks masks = hpss_masks(magnitude, params);
  HpssSpectrograms parts{Eigen::MatrixXcf(stft_matrix.rows(), stft_matrix.cols()),
                         Eigen::MatrixXcf(stft_matrix.rows(), stft_matrix.cols())};
  for (Eigen::Index i = 0; i < stft_matrix.size(); ++i) {
    parts.harmonic.data()[i] =
        masked_bin(stft_matrix.data()[i], magnitude.data()[i], masks.harmonic.data()[i]);
    parts.percussive.data()[i] =
        masked_bin(stft_matrix.data()[i], magnitude.data()[i], masks.percussive.data()[i]);
  }
  return parts;
}

HpssSignals hpss_signals(std::span<const float> y, const HpssParams& params, const StftParams& stft) {
  return signals_of(separate(y, params, params, stft, Parts::both));
}

std::vector<float> harmonic_part(std::span<const float> y, const HpssParams& params, const StftParams& stft) {
  return separate(y, params, params, stft, Parts::harmonic).harmonic;
}

std::vector<float> percussive_part(std::span<const float> y, const HpssParams& params,
                                   const StftParams& stft) {
  return separate(y, params, params, stft, Parts::percussive).percussive;
}

SharedHpss hpss_shared(std::span<const float> y, const std::optional<HpssParams>& harmonic,
                       const std::optional<HpssParams>& percussive, const StftParams& stft,
                       const SampleSink& percussive_sink) {
  if (harmonic && percussive) return separate(y, *harmonic, *percussive, stft, Parts::both, percussive_sink);
  if (harmonic) return separate(y, *harmonic, *harmonic, stft, Parts::harmonic);
  if (percussive) return separate(y, *percussive, *percussive, stft, Parts::percussive, percussive_sink);
  SharedHpss out;
  out.magnitude = stft_magnitude(y, stft);
  return out;
}

}  // namespace kestrun::dsp

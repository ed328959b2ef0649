/*
 * Cuts a signal into overlapping frames and gives the root of the mean square of each. Both public
 * overloads go through one template, which converts every sample to float before squaring, so
 * float and double input share the same arithmetic. Centring is done by index: samples outside the
 * signal are read as zero and no padded copy is made.
 */
#include "analysis/dsp/rms.h"

#include <cmath>
#include <stdexcept>

#include "analysis/dsp/float_stats.h"

namespace kestrun::dsp {

namespace {

template <class Sample>
std::vector<float> frame_rms(std::span<const Sample> y, const RmsParams& params) {
  if (params.frame_length < 1) throw std::invalid_argument("rms: frame_length must be positive");
  if (params.hop_length < 1) throw std::invalid_argument("rms: hop_length must be positive");
  const auto frame_length = static_cast<std::size_t>(params.frame_length);
  const auto hop = static_cast<std::size_t>(params.hop_length);
  const std::size_t pad = params.center ? frame_length / 2 : 0;
  const std::size_t padded = y.size() + 2 * pad;
  // This must come before the unsigned subtraction below, which would wrap round. A centred signal
  // of 1000 samples with frames of 2048 and hop 512 has 3048 padded samples, hence 1 + 1000 / 512
  // = 2 frames.
  if (padded < frame_length) return {};
  const std::size_t frames = 1 + (padded - frame_length) / hop;

  std::vector<float> out(frames);
  std::vector<float> squares(frame_length);
  for (std::size_t t = 0; t < frames; ++t) {
    // Padded index p holds y[p - pad] when that exists, zero otherwise.
    const auto start = static_cast<std::ptrdiff_t>(t * hop) - static_cast<std::ptrdiff_t>(pad);
    for (std::size_t k = 0; k < frame_length; ++k) {
      // The index is signed because a centred first frame starts at -pad, before the signal.
      const std::ptrdiff_t i = start + static_cast<std::ptrdiff_t>(k);
      const float x = i >= 0 && i < static_cast<std::ptrdiff_t>(y.size())
                          ? static_cast<float>(y[static_cast<std::size_t>(i)])
                          : 0.0F;
      squares[k] = x * x;
    }
    // The division is made in double precision and rounded, like NumPy's
    // division of a float32 sum by an integer count.
    const auto mean =
        static_cast<float>(static_cast<double>(pairwise_sum(squares)) / static_cast<double>(frame_length));
    out[t] = std::sqrt(mean);
  }
  return out;
}

}  // namespace

std::vector<float> rms(std::span<const float> y, const RmsParams& params) { return frame_rms(y, params); }

std::vector<float> rms(std::span<const double> y, const RmsParams& params) { return frame_rms(y, params); }

}  // namespace kestrun::dsp

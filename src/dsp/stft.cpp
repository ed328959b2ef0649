#include "dsp/stft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "dsp/block_loops.h"
#include "dsp/fft.h"
#include "dsp/parallel_parts.h"

namespace kestrun::dsp {

std::vector<double> hann_window(int length) {
  if (length <= 0) return {};
  if (length == 1) return {1.0};
  // 0.5 + 0.5 cos(phase) with phase stepping from -pi over one period.
  const double step = (std::numbers::pi - (-std::numbers::pi)) / length;
  std::vector<double> window(static_cast<std::size_t>(length));
  for (int n = 0; n < length; ++n) {
    window[static_cast<std::size_t>(n)] = 0.5 + 0.5 * std::cos(n * step + (-std::numbers::pi));
  }
  return window;
}

namespace {

void check(const StftParams& params) {
  if (params.n_fft < 2) throw std::invalid_argument("stft: n_fft must be at least 2");
  if (params.hop_length < 1) throw std::invalid_argument("stft: hop_length must be positive");
}

// Frames of the zero-padded signal as doubles, converted a block of frames at
// a time into one reused buffer aligned for FFTW (a copy of the whole signal
// would cost more in fresh memory than in arithmetic). `y` holds the signal's
// samples from `first_sample` on; a frame never reaches before them, and
// samples after them read as zero, as past the end of the signal.
class FrameSource {
 public:
  static constexpr std::size_t kFramesPerBlock = 64;

  FrameSource(std::span<const float> y, const StftParams& params, std::size_t first_sample = 0)
      : y_(y),
        hop_(static_cast<std::size_t>(params.hop_length)),
        n_fft_(static_cast<std::size_t>(params.n_fft)),
        pad_(stft_padding(params)),
        first_sample_(first_sample),
        capacity_((kFramesPerBlock - 1) * hop_ + n_fft_),
        buffer_(fftw_alloc_real(capacity_)) {
    if (buffer_ == nullptr) throw std::bad_alloc();
  }
  ~FrameSource() { fftw_free(buffer_); }
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // The n_fft samples of frame t; frames must be asked for in order.
  const double* frame(std::size_t t) {
    if (t < first_ || t >= first_ + kFramesPerBlock || !filled_) fill(t);
    return buffer_ + (t - first_) * hop_;
  }

 private:
  void fill(std::size_t t) {
    first_ = t;
    filled_ = true;
    // Padded index p holds sample p - pad, y[p - pad - first_sample] when
    // that exists, zero otherwise.
    const auto start = static_cast<std::ptrdiff_t>(t * hop_) - static_cast<std::ptrdiff_t>(pad_) -
                       static_cast<std::ptrdiff_t>(first_sample_);
    const auto size = static_cast<std::ptrdiff_t>(capacity_);
    const std::ptrdiff_t lo = std::clamp<std::ptrdiff_t>(-start, 0, size);
    const std::ptrdiff_t hi =
        std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(y_.size()) - start, lo, size);
    std::fill(buffer_, buffer_ + lo, 0.0);
    if (hi > lo) std::copy(y_.data() + start + lo, y_.data() + start + hi, buffer_ + lo);
    std::fill(buffer_ + hi, buffer_ + size, 0.0);
  }

  std::span<const float> y_;
  std::size_t hop_, n_fft_, pad_, first_sample_, capacity_;
  double* buffer_;
  std::size_t first_ = 0;
  bool filled_ = false;
};

// Spectrum of the Hann-windowed frame from the spectrum R of the plain frame.
// The periodic Hann window is 1/2 - (e^{i2pi n/N} + e^{-i2pi n/N}) / 4, so
// windowing is X[k] = R[k]/2 - (R[k-1] + R[k+1])/4, with R[-k] = conj(R[k])
// and R[N-k] = conj(R[k]) supplying the neighbours of the end bins.
void hann_end_bins(std::span<const std::complex<double>> plain, int n_fft,
                   std::vector<std::complex<double>>& windowed) {
  const std::size_t last = plain.size() - 1;
  windowed[0] = 0.5 * plain[0] - 0.25 * (std::conj(plain[1]) + plain[1]);
  const std::size_t mirror = static_cast<std::size_t>(n_fft) - plain.size();  // N - last - 1
  windowed[last] = 0.5 * plain[last] - 0.25 * (plain[last - 1] + std::conj(plain[mirror]));
}

void hann_in_frequency(std::span<const std::complex<double>> plain, int n_fft,
                       std::vector<std::complex<double>>& windowed) {
  const std::size_t bins = plain.size();
  if (bins > 2) {
    detail::hann_stencil(reinterpret_cast<const double*>(plain.data()),
                         reinterpret_cast<double*>(windowed.data()), 2 * (bins - 2));
  }
  hann_end_bins(plain, n_fft, windowed);
}

}  // namespace

std::size_t stft_padding(const StftParams& params) {
  return params.center ? static_cast<std::size_t>(params.n_fft / 2) : 0;
}

std::size_t stft_frame_count(std::size_t n_samples, const StftParams& params) {
  check(params);
  const std::size_t padded = n_samples + 2 * stft_padding(params);
  const auto n_fft = static_cast<std::size_t>(params.n_fft);
  if (padded < n_fft) return 0;
  return 1 + (padded - n_fft) / static_cast<std::size_t>(params.hop_length);
}

void for_each_stft_frame(std::span<const float> y, const StftParams& params, const StftFrameVisitor& visit) {
  for_each_stft_frame(y, params, 0, stft_frame_count(y.size(), params), visit);
}

void for_each_stft_frame(std::span<const float> y, const StftParams& params, std::size_t begin,
                         std::size_t end, const StftFrameVisitor& visit) {
  end = std::min(end, stft_frame_count(y.size(), params));
  if (begin >= end) return;
  FrameSource source(y, params);
  RealFft fft(params.n_fft);
  std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(fft.bins()));
  for (std::size_t t = begin; t < end; ++t) {
    fft.execute(source.frame(t));
    hann_in_frequency(fft.output(), params.n_fft, spectrum);
    visit(t, spectrum);
  }
}

namespace {

// Power spectra of frames [begin, end), in order, with buffers of their own.
void power_frames(std::span<const float> y, std::size_t first_sample, const StftParams& params,
                  std::size_t begin, std::size_t end, const PowerFrameVisitor& visit) {
  FrameSource source(y, params, first_sample);
  RealFft fft(params.n_fft);
  const std::size_t bins = static_cast<std::size_t>(fft.bins());
  std::vector<float> power(bins);
  std::vector<std::complex<double>> ends(bins);
  for (std::size_t t = begin; t < end; ++t) {
    fft.execute(source.frame(t));
    const auto plain = fft.output();
    if (bins > 2) detail::hann_power(reinterpret_cast<const double*>(plain.data()), power.data(), bins - 2);
    // The two end bins, whose neighbours are mirrored.
    hann_end_bins(plain, params.n_fft, ends);
    power[0] = static_cast<float>(std::norm(ends[0]));
    power[bins - 1] = static_cast<float>(std::norm(ends[bins - 1]));
    visit(t, power);
  }
}

// No part holds fewer frames (about 6 s at 22050 Hz, hop 512).
constexpr std::size_t kFramesPerPart = 256;

}  // namespace

void for_each_power_frame(std::span<const float> y, const StftParams& params,
                          const PowerFrameVisitor& visit) {
  const std::size_t frames = stft_frame_count(y.size(), params);
  if (frames == 0) return;
  run_in_parts(frames, kFramesPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
    if (begin < end) power_frames(y, 0, params, begin, end, visit);
  });
}

void for_each_power_frame_of_window(std::span<const float> window, std::size_t first_sample,
                                    const StftParams& params, std::size_t begin, std::size_t end,
                                    const PowerFrameVisitor& visit) {
  check(params);
  if (begin >= end) return;
  if (first_sample > 0 &&
      begin * static_cast<std::size_t>(params.hop_length) < first_sample + stft_padding(params)) {
    throw std::invalid_argument("stft: a frame reaches before the samples given");
  }
  power_frames(window, first_sample, params, begin, end, visit);
}

Eigen::MatrixXcf stft(std::span<const float> y, const StftParams& params) {
  return stft_frames(y, params, 0, stft_frame_count(y.size(), params));
}

Eigen::MatrixXcf stft_frames(std::span<const float> y, const StftParams& params, std::size_t begin,
                             std::size_t end) {
  end = std::min(end, stft_frame_count(y.size(), params));
  begin = std::min(begin, end);
  Eigen::MatrixXcf out(params.n_fft / 2 + 1, static_cast<Eigen::Index>(end - begin));
  run_in_parts(end - begin, kFramesPerPart, [&](std::size_t, std::size_t first, std::size_t last) {
    for_each_stft_frame(y, params, begin + first, begin + last,
                        [&](std::size_t t, std::span<const std::complex<double>> spectrum) {
                          std::transform(spectrum.begin(), spectrum.end(),
                                         out.col(static_cast<Eigen::Index>(t - begin)).data(),
                                         [](std::complex<double> c) { return std::complex<float>(c); });
                        });
  });
  return out;
}

namespace {

Eigen::MatrixXf spectrogram(std::span<const float> y, const StftParams& params, bool squared) {
  Eigen::MatrixXf out(params.n_fft / 2 + 1, static_cast<Eigen::Index>(stft_frame_count(y.size(), params)));
  if (squared) {
    for_each_power_frame(y, params, [&](std::size_t t, std::span<const float> power) {
      std::copy(power.begin(), power.end(), out.col(static_cast<Eigen::Index>(t)).data());
    });
    return out;
  }
  for_each_stft_frame(y, params, [&](std::size_t t, std::span<const std::complex<double>> spectrum) {
    std::transform(spectrum.begin(), spectrum.end(), out.col(static_cast<Eigen::Index>(t)).data(),
                   [](std::complex<double> c) { return static_cast<float>(std::abs(c)); });
  });
  return out;
}

}  // namespace

Eigen::MatrixXf magnitude_spectrogram(std::span<const float> y, const StftParams& params) {
  return spectrogram(y, params, false);
}

Eigen::MatrixXf power_spectrogram(std::span<const float> y, const StftParams& params) {
  return spectrogram(y, params, true);
}

}  // namespace kestrun::dsp

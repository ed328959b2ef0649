/*
 * Computes short-time Fourier transforms frame by frame. for_each_stft_frame is the core: it
 * windows one frame into the FFT's input, runs the transform, rounds the result to single
 * precision and hands it to a visitor. The complex, magnitude and power matrices are visitors that
 * fill one column per frame. stft_frame_count both validates the parameters and fixes the number
 * of columns, so it runs before anything is allocated or transformed.
 */
#include "analysis/dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "analysis/dsp/fft.h"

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

std::size_t padding(const StftParams& params) {
  return params.center ? static_cast<std::size_t>(params.n_fft / 2) : 0;
}

// Frame `frame` of the zero-padded signal, multiplied by the window, into `out`.
void window_frame(std::span<const float> y, const StftParams& params, std::size_t frame,
                  const std::vector<double>& window, std::span<double> out) {
  const auto n_fft = static_cast<std::ptrdiff_t>(params.n_fft);
  const auto n = static_cast<std::ptrdiff_t>(y.size());
  const std::ptrdiff_t start =
      static_cast<std::ptrdiff_t>(frame * static_cast<std::size_t>(params.hop_length)) -
      static_cast<std::ptrdiff_t>(padding(params));
  // Only k in [lo, hi) falls inside the signal. With 1000 samples, n_fft 2048 and centring, frame
  // 0 starts at -1024, so lo is 1024 and hi is 2024, which reads y[0] to y[999]. A frame wholly in
  // the padding gets lo >= hi and stays zero.
  const std::ptrdiff_t lo = std::clamp<std::ptrdiff_t>(-start, 0, n_fft);
  const std::ptrdiff_t hi = std::clamp<std::ptrdiff_t>(n - start, 0, n_fft);
  // The same input buffer serves all frames, so whatever the previous one left must be cleared
  // where the loop below does not write.
  std::fill(out.begin(), out.end(), 0.0);
  for (std::ptrdiff_t k = lo; k < hi; ++k) {
    out[static_cast<std::size_t>(k)] =
        window[static_cast<std::size_t>(k)] * static_cast<double>(y[static_cast<std::size_t>(start + k)]);
  }
}

}  // namespace

std::size_t stft_frame_count(std::size_t n_samples, const StftParams& params) {
  check(params);
  const std::size_t padded = n_samples + 2 * padding(params);
  const auto n_fft = static_cast<std::size_t>(params.n_fft);
  // Without this test the unsigned subtraction below would wrap to a huge frame count.
  if (padded < n_fft) return 0;
  return 1 + (padded - n_fft) / static_cast<std::size_t>(params.hop_length);
}

void for_each_stft_frame(std::span<const float> y, const StftParams& params,
                         const StftFrameVisitor& visit) {
  const std::size_t frames = stft_frame_count(y.size(), params);
  const std::vector<double> window = hann_window(params.n_fft);
  RealFft fft(params.n_fft);
  std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(fft.bins()));
  for (std::size_t t = 0; t < frames; ++t) {
    window_frame(y, params, t, window, fft.input());
    fft.execute();
    std::transform(fft.output().begin(), fft.output().end(), spectrum.begin(),
                   [](std::complex<double> c) { return std::complex<float>(c); });
    // The visitor sees a buffer that the next frame overwrites, so it has to copy what it wants to
    // keep.
    visit(t, spectrum);
  }
}

Eigen::MatrixXcf stft(std::span<const float> y, const StftParams& params) {
  Eigen::MatrixXcf out(params.n_fft / 2 + 1, static_cast<Eigen::Index>(stft_frame_count(y.size(), params)));
  for_each_stft_frame(y, params, [&](std::size_t t, std::span<const std::complex<float>> spectrum) {
    // Eigen stores this matrix by columns, so a frame's bins are contiguous and can be copied
    // through a plain pointer.
    std::copy(spectrum.begin(), spectrum.end(), out.col(static_cast<Eigen::Index>(t)).data());
  });
  return out;
}

namespace {

Eigen::MatrixXf spectrogram(std::span<const float> y, const StftParams& params, bool squared) {
  Eigen::MatrixXf out(params.n_fft / 2 + 1, static_cast<Eigen::Index>(stft_frame_count(y.size(), params)));
  for_each_stft_frame(y, params, [&](std::size_t t, std::span<const std::complex<float>> spectrum) {
    float* column = out.col(static_cast<Eigen::Index>(t)).data();
    for (std::size_t f = 0; f < spectrum.size(); ++f) {
      const float m = magnitude(spectrum[f]);
      // Power is the square of the magnitude already rounded to float, so it matches squaring
      // magnitude_spectrogram element by element.
      column[f] = squared ? m * m : m;
    }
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

#include "analysis/dsp/istft.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "analysis/dsp/fft.h"

namespace kestrun::dsp {

namespace {

// Inverse real DFT through the forward real transform. Split the Hermitian
// spectrum X[k] = A[k] + i B[k] into its real part A (even in k) and its
// imaginary part B (odd in k). The transform of the real sequence A + B is
// then C - i S, with C[n] = sum A[k] cos(2 pi k n / N) and
// S[n] = sum B[k] sin(2 pi k n / N), while the inverse sought is
// x[n] = (C[n] - S[n]) / N and x[N - n] = (C[n] + S[n]) / N. The imaginary
// parts of X[0] and X[N / 2] play no part, as in any real inverse.
class InverseRealFft {
 public:
  explicit InverseRealFft(int size) : fft_(size), scale_(1.0 / size) {}

  int size() const { return fft_.size(); }

  // `spectrum` holds size() / 2 + 1 coefficients; writes size() samples.
  void execute(std::span<const std::complex<double>> spectrum, double* out) {
    const int n = fft_.size();
    const int pairs = (n + 1) / 2;  // k and n - k for 0 < k < pairs
    std::span<double> z = fft_.input();
    z[0] = spectrum[0].real();
    for (int k = 1; k < pairs; ++k) {
      const auto i = static_cast<std::size_t>(k);
      z[i] = spectrum[i].real() + spectrum[i].imag();
      z[static_cast<std::size_t>(n - k)] = spectrum[i].real() - spectrum[i].imag();
    }
    if (n % 2 == 0) z[static_cast<std::size_t>(n / 2)] = spectrum[static_cast<std::size_t>(n / 2)].real();
    fft_.execute();
    const auto t = fft_.output();
    out[0] = t[0].real() * scale_;
    for (int m = 1; m < pairs; ++m) {
      const auto i = static_cast<std::size_t>(m);
      out[m] = (t[i].real() + t[i].imag()) * scale_;
      out[n - m] = (t[i].real() - t[i].imag()) * scale_;
    }
    if (n % 2 == 0) out[n / 2] = t[static_cast<std::size_t>(n / 2)].real() * scale_;
  }

 private:
  RealFft fft_;
  double scale_;
};

}  // namespace

std::vector<float> istft_frames(std::size_t n_frames, const SpectrumSource& source, const StftParams& params,
                                std::optional<std::size_t> length) {
  if (params.n_fft < 2) throw std::invalid_argument("istft: n_fft must be at least 2");
  if (params.hop_length < 1) throw std::invalid_argument("istft: hop_length must be positive");
  const auto n_fft = static_cast<std::size_t>(params.n_fft);
  const auto hop = static_cast<std::size_t>(params.hop_length);
  const std::size_t pad = params.center ? n_fft / 2 : 0;

  std::size_t frames = n_frames;
  std::size_t out_length = 0;
  if (length) {
    out_length = *length;
    // Frames that start at or after the end of the padded output add nothing.
    frames = std::min(n_frames, (out_length + 2 * pad + hop - 1) / hop);
  } else if (n_frames > 0) {
    const std::size_t padded = n_fft + hop * (n_frames - 1);
    out_length = padded > 2 * pad ? padded - 2 * pad : 0;
  }

  const std::vector<double> window = hann_window(params.n_fft);
  std::vector<double> sum(out_length, 0.0);
  std::vector<double> window_sum(out_length, 0.0);
  InverseRealFft inverse(params.n_fft);
  std::vector<std::complex<double>> spectrum(n_fft / 2 + 1);
  std::vector<double> frame(n_fft);
  for (std::size_t t = 0; t < frames; ++t) {
    // Frame t covers output samples t * hop - pad to t * hop - pad + n_fft - 1.
    const auto start = static_cast<std::ptrdiff_t>(t * hop) - static_cast<std::ptrdiff_t>(pad);
    const std::size_t first = start < 0 ? static_cast<std::size_t>(-start) : 0;
    const std::ptrdiff_t room = static_cast<std::ptrdiff_t>(out_length) - start;
    const std::size_t last =
        std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(n_fft), std::max<std::ptrdiff_t>(room, 0));
    if (first >= last) continue;
    source(t, spectrum);
    inverse.execute(spectrum, frame.data());
    for (std::size_t k = first; k < last; ++k) {
      const auto p = static_cast<std::size_t>(start + static_cast<std::ptrdiff_t>(k));
      sum[p] += frame[k] * window[k];
      window_sum[p] += window[k] * window[k];
    }
  }

  std::vector<float> y(out_length);
  for (std::size_t p = 0; p < out_length; ++p) {
    const double w = window_sum[p];
    y[p] = static_cast<float>(w > std::numeric_limits<float>::min() ? sum[p] / w : sum[p]);
  }
  return y;
}

std::vector<float> istft(const Eigen::MatrixXcf& stft_matrix, const StftParams& params,
                         std::optional<std::size_t> length) {
  if (stft_matrix.rows() != params.n_fft / 2 + 1) {
    throw std::invalid_argument("istft: the STFT has " + std::to_string(stft_matrix.rows()) +
                                " rows where n_fft " + std::to_string(params.n_fft) + " needs " +
                                std::to_string(params.n_fft / 2 + 1));
  }
  return istft_frames(
      static_cast<std::size_t>(stft_matrix.cols()),
      [&](std::size_t t, std::span<std::complex<double>> spectrum) {
        const auto column = stft_matrix.col(static_cast<Eigen::Index>(t));
        for (std::size_t k = 0; k < spectrum.size(); ++k) {
          spectrum[k] = std::complex<double>(column(static_cast<Eigen::Index>(k)));
        }
      },
      params, length);
}

}  // namespace kestrun::dsp

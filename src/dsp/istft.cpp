#include "dsp/istft.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "dsp/fft.h"

namespace kestrun::dsp {

namespace {

// Inverse real DFT through the forward real transform. Split the Hermitian
// spectrum X[k] = A[k] + i B[k] into its real part A (even in k) and its
// imaginary part B (odd in k). The transform of the real sequence A + B is
// then C - i S, with C[n] = sum A[k] cos(2 pi k n / N) and
// S[n] = sum B[k] sin(2 pi k n / N), while the inverse sought is
// x[n] = (C[n] - S[n]) / N and x[N - n] = (C[n] + S[n]) / N. The imaginary
// parts of X[0] and X[N / 2] play no part, as in any real inverse.
// `spectrum` holds size() / 2 + 1 coefficients; writes size() samples.
void inverse_real_fft(RealFft& fft, std::span<const std::complex<double>> spectrum, double* out) {
  const int n = fft.size();
  const double scale = 1.0 / n;
  const int pairs = (n + 1) / 2;  // k and n - k for 0 < k < pairs
  std::span<double> z = fft.input();
  z[0] = spectrum[0].real();
  for (int k = 1; k < pairs; ++k) {
    const auto i = static_cast<std::size_t>(k);
    z[i] = spectrum[i].real() + spectrum[i].imag();
    z[static_cast<std::size_t>(n - k)] = spectrum[i].real() - spectrum[i].imag();
  }
  if (n % 2 == 0) z[static_cast<std::size_t>(n / 2)] = spectrum[static_cast<std::size_t>(n / 2)].real();
  fft.execute();
  const auto t = fft.output();
  out[0] = t[0].real() * scale;
  for (int m = 1; m < pairs; ++m) {
    const auto i = static_cast<std::size_t>(m);
    out[m] = (t[i].real() + t[i].imag()) * scale;
    out[n - m] = (t[i].real() - t[i].imag()) * scale;
  }
  if (n % 2 == 0) out[n / 2] = t[static_cast<std::size_t>(n / 2)].real() * scale;
}

int checked_n_fft(const StftParams& params) {
  if (params.n_fft < 2) throw std::invalid_argument("istft: n_fft must be at least 2");
  if (params.hop_length < 1) throw std::invalid_argument("istft: hop_length must be positive");
  return params.n_fft;
}

}  // namespace

OverlapAdd::OverlapAdd(std::size_t n_frames, const StftParams& params, std::optional<std::size_t> length)
    : OverlapAdd(n_frames, params, length, nullptr) {}

OverlapAdd::OverlapAdd(std::size_t n_frames, const StftParams& params, std::optional<std::size_t> length,
                       SampleSink sink)
    : fft_(checked_n_fft(params)),
      n_fft_(static_cast<std::size_t>(params.n_fft)),
      hop_(static_cast<std::size_t>(params.hop_length)),
      pad_(stft_padding(params)),
      frames_(n_frames),
      window_(hann_window(params.n_fft)),
      window_squares_(n_fft_),
      pending_(n_fft_, 0.0),
      frame_(n_fft_),
      sink_(std::move(sink)) {
  std::size_t out_length = 0;
  if (length) {
    out_length = *length;
    // Frames that start at or after the end of the padded output add nothing.
    frames_ = std::min(n_frames, (out_length + 2 * pad_ + hop_ - 1) / hop_);
  } else if (n_frames > 0) {
    const std::size_t padded = n_fft_ + hop_ * (n_frames - 1);
    out_length = padded > 2 * pad_ ? padded - 2 * pad_ : 0;
  }
  for (std::size_t k = 0; k < n_fft_; ++k) window_squares_[k] = window_[k] * window_[k];
  length_ = out_length;
  out_.assign(sink_ ? std::min(out_length, n_fft_) : out_length, 0.0F);
}

void OverlapAdd::add(std::size_t frame, std::span<const std::complex<double>> spectrum) {
  if (frame >= frames_) return;
  if (frame < next_frame_) throw std::logic_error("istft: frames must be added in increasing order");
  next_frame_ = frame + 1;
  // Frame t covers output samples t * hop - pad to t * hop - pad + n_fft - 1;
  // no later frame reaches the samples before it.
  const auto start = static_cast<std::ptrdiff_t>(frame * hop_) - static_cast<std::ptrdiff_t>(pad_);
  const std::size_t out_length = length_;
  finish_before(std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(start, 0)), out_length));
  const std::size_t first = start < 0 ? static_cast<std::size_t>(-start) : 0;
  const std::ptrdiff_t room = static_cast<std::ptrdiff_t>(out_length) - start;
  const std::size_t last =
      std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(n_fft_), std::max<std::ptrdiff_t>(room, 0));
  if (first >= last) return;
  inverse_real_fft(fft_, spectrum, frame_.data());
  // Sample first of the frame sits in the ring at `slot`, the later ones
  // after it up to the ring's end, and the rest from the ring's start.
  const auto slot = static_cast<std::size_t>(start + static_cast<std::ptrdiff_t>(first)) % n_fft_;
  const std::size_t wrap = std::min(last, first + (n_fft_ - slot));
  double* ring = pending_.data();
  for (std::size_t k = first; k < wrap; ++k) ring[slot + (k - first)] += frame_[k] * window_[k];
  for (std::size_t k = wrap; k < last; ++k) ring[k - wrap] += frame_[k] * window_[k];
}

double OverlapAdd::window_sum(std::size_t p) const {
  // The squared windows of the frames that cover p, in the order the frames
  // arrive: frames ceil((p + pad - n_fft + 1) / hop) to (p + pad) / hop.
  const std::size_t padded = p + pad_;
  const std::size_t first_frame = padded + 1 >= n_fft_ ? (padded + 1 - n_fft_ + hop_ - 1) / hop_ : 0;
  const std::size_t last_frame = std::min(padded / hop_ + 1, frames_);
  double sum = 0.0;
  for (std::size_t t = first_frame; t < last_frame; ++t) sum += window_squares_[padded - t * hop_];
  return sum;
}

void OverlapAdd::finish_before(std::size_t end) {
  if (end <= finished_) return;
  // Away from the ends every sample is covered by a full set of frames, and
  // its window sum repeats with the hop: sample p has the sum of sample
  // p - hop. The sums of one hop are computed once, in the same order.
  // Sample p is covered by every frame it can be when the first of them is
  // frame 0 or later (p + pad >= n_fft - 1) and the last is before frames_
  // (p + pad < frames_ * hop).
  const std::size_t interior_begin = n_fft_ - 1 - pad_;
  const std::size_t interior_end = frames_ * hop_ > pad_ ? frames_ * hop_ - pad_ : 0;
  if (interior_sums_.empty()) {
    interior_sums_.resize(hop_);
    for (std::size_t r = 0; r < hop_; ++r) interior_sums_[r] = window_sum(interior_begin + r);
  }
  std::size_t slot = finished_ % n_fft_;
  std::size_t phase = finished_ >= interior_begin ? (finished_ - interior_begin) % hop_ : 0;
  while (finished_ < end) {
    // With a sink the samples are finished into out_ at most n_fft at a time
    // and handed over; without one out_ is the whole result.
    const std::size_t chunk_end = sink_ ? std::min(end, finished_ + out_.size()) : end;
    const std::size_t base = sink_ ? finished_ : 0;  // out_[p - base] holds sample p
    for (std::size_t p = finished_; p < chunk_end; ++p) {
      const bool interior = p >= interior_begin && p < interior_end;
      const double sum_of_windows = interior ? interior_sums_[phase] : window_sum(p);
      double& sum = pending_[slot];
      out_[p - base] =
          static_cast<float>(sum_of_windows > std::numeric_limits<float>::min() ? sum / sum_of_windows : sum);
      sum = 0.0;
      slot = slot + 1 == n_fft_ ? 0 : slot + 1;
      if (p >= interior_begin) phase = phase + 1 == hop_ ? 0 : phase + 1;
    }
    if (sink_) sink_(std::span<const float>(out_.data(), chunk_end - finished_));
    finished_ = chunk_end;
  }
}

std::vector<float> OverlapAdd::finish() {
  finish_before(length_);
  if (sink_) return {};
  return std::move(out_);
}

std::vector<float> istft_frames(std::size_t n_frames, const SpectrumSource& source, const StftParams& params,
                                std::optional<std::size_t> length) {
  OverlapAdd overlap_add(n_frames, params, length);
  std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(params.n_fft / 2 + 1));
  for (std::size_t t = 0; t < overlap_add.frames(); ++t) {
    source(t, spectrum);
    overlap_add.add(t, spectrum);
  }
  return overlap_add.finish();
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

#pragma once

// Inverse short-time Fourier transform: a signal back from a (possibly
// modified) STFT laid out as stft.h makes it.

#include <complex>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "dsp/fft.h"
#include "dsp/stft.h"

namespace kestrun::dsp {

// Writes frame `frame` of the spectrogram to invert into `spectrum`
// (n_fft / 2 + 1 coefficients).
using SpectrumSource = std::function<void(std::size_t frame, std::span<std::complex<double>> spectrum)>;

// Takes the finished samples of a signal built piece by piece, in order.
using SampleSink = std::function<void(std::span<const float> samples)>;

// The signal whose STFT (periodic Hann window, `params`) is closest to the
// given frames (Griffin and Lim's least-squares estimate): each frame's
// inverse transform, windowed again and overlap-added, divided by the sum of
// the squared windows that cover each sample (left as is where that sum is
// zero). With centred frames the n_fft / 2 padded samples at each end are
// dropped.
//
// The result holds `length` samples when given (frames past it are not
// read; samples no frame reaches are 0), otherwise
// n_fft + hop_length (n_frames - 1), less 2 (n_fft / 2) when centred.
// Computed in double precision and rounded once. Throws std::invalid_argument on bad
// parameters.
std::vector<float> istft_frames(std::size_t n_frames, const SpectrumSource& source,
                                const StftParams& params = {}, std::optional<std::size_t> length = {});

// istft_frames built frame by frame, for a spectrogram that is never whole in
// memory: frames are added in increasing order, and a sample is finished
// once no later frame can reach it, so besides the result only one frame's
// worth of sums is kept. finish() gives istft_frames' result to the last
// bit; frames never added count as zero.
class OverlapAdd {
 public:
  // Throws std::invalid_argument on bad parameters.
  OverlapAdd(std::size_t n_frames, const StftParams& params, std::optional<std::size_t> length = {});
  // The same signal handed to `sink` as its samples are finished, a frame's
  // worth or less at a time, instead of kept: finish() then hands over the
  // rest and returns nothing.
  OverlapAdd(std::size_t n_frames, const StftParams& params, std::optional<std::size_t> length,
             SampleSink sink);

  // Frames that can reach the output; later ones are ignored by add().
  std::size_t frames() const { return frames_; }
  // Adds frame `frame` (n_fft / 2 + 1 coefficients). Throws std::logic_error
  // when it is not after the last frame added.
  void add(std::size_t frame, std::span<const std::complex<double>> spectrum);
  // The signal; call once, after the last add().
  std::vector<float> finish();

 private:
  double window_sum(std::size_t sample) const;
  void finish_before(std::size_t end);

  RealFft fft_;
  std::size_t n_fft_;
  std::size_t hop_;
  std::size_t pad_;
  std::size_t frames_;
  std::vector<double> window_;
  std::vector<double> window_squares_;
  std::vector<double> interior_sums_;  // window sums of one hop of samples away from the ends
  std::vector<double> pending_;        // sums of the unfinished samples, sample p at p % n_fft
  std::vector<double> frame_;
  SampleSink sink_;
  std::size_t length_ = 0;  // samples of the result
  std::vector<float> out_;  // the result, or with a sink the samples being finished
  std::size_t next_frame_ = 0;
  std::size_t finished_ = 0;  // samples before this are final
};

// The same for a complex STFT of n_fft / 2 + 1 rows.
std::vector<float> istft(const Eigen::MatrixXcf& stft_matrix, const StftParams& params = {},
                         std::optional<std::size_t> length = {});

}  // namespace kestrun::dsp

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

#include "analysis/dsp/stft.h"

namespace kestrun::dsp {

// Writes frame `frame` of the spectrogram to invert into `spectrum`
// (n_fft / 2 + 1 coefficients).
using SpectrumSource = std::function<void(std::size_t frame, std::span<std::complex<double>> spectrum)>;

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

// The same for a complex STFT of n_fft / 2 + 1 rows.
std::vector<float> istft(const Eigen::MatrixXcf& stft_matrix, const StftParams& params = {},
                         std::optional<std::size_t> length = {});

}  // namespace kestrun::dsp

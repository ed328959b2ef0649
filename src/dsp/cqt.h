#pragma once

// Constant-Q transform: the response of a bank of Hann-windowed complex
// sinusoids whose frequencies are spaced geometrically, with a length
// inversely proportional to frequency (the same number of cycles in every
// filter). Computed octave by octave, from the top: each lower octave on the
// signal halved in rate once more, each through the spectra of frames of one
// fixed size and sparse frequency-domain kernels.

#include <optional>
#include <span>
#include <vector>

#include <Eigen/Core>

namespace kestrun::dsp {

struct CqtParams {
  int hop_length = 512;           // samples between frames (about 23 ms at 22050 Hz)
  std::optional<double> fmin_hz;  // lowest bin before tuning; C1 (about 32.7 Hz) when absent
  int n_bins = 84;                // 7 octaves of 12
  int bins_per_octave = 12;
  double tuning = 0.0;        // offset of every bin from A440 tuning, fractions of a bin
  double filter_scale = 1.0;  // filter length relative to the constant-Q length
  double sparsity = 0.01;     // fraction of each kernel's spectral mass (sum of |K|) dropped
};

// C1, the default lowest frequency, Hz.
double c1_hz();

// Centre frequency of each bin, Hz: fmin 2^((k + tuning) / bins_per_octave).
std::vector<double> cqt_frequencies(int n_bins, double fmin_hz, int bins_per_octave, double tuning = 0.0);

// |CQT|, n_bins x frames, lowest frequency first; frame t is centred on sample
// t * hop_length (1 + n / hop_length frames for n samples, zeros outside the
// signal). Each bin is divided by the square root of its filter length, so
// that white noise gives about the same value in every bin (a sinusoid's
// value grows with the filter length, as its square root). The signal is
// halved in rate before each lower octave while the hop length stays
// divisible by two, and before the first octave as often as the highest
// filter and the hop allow. Throws std::invalid_argument on bad parameters,
// when the highest filter reaches past half the sample rate, and when the
// signal is shorter than the halvings before the first octave.
Eigen::MatrixXf cqt_magnitude(std::span<const float> y, double sample_rate, const CqtParams& params = {});

namespace detail {

// The signal at half its sample rate: a zero-phase half-band low-pass (flat
// to 1e-5 below 0.3 of the input's Nyquist frequency, at least 115 dB down
// from 0.7 of it, zeros outside the signal), then every other sample from the
// first; ceil(n / 2) samples, unit gain at low frequencies.
std::vector<float> halve_sample_rate(std::span<const float> y);

}  // namespace detail

}  // namespace kestrun::dsp

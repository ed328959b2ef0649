#pragma once

// Shape of the spectrum frame by frame: centroid, bandwidth, contrast and
// flatness of a magnitude spectrogram, on librosa's scales.
//
// Each takes a magnitude spectrogram |STFT| of n_fft / 2 + 1 rows (so that
// one STFT can serve several features; n_fft is taken from the row count)
// or, for convenience, the signal and the STFT parameters. Magnitudes must be
// finite and non-negative; every function throws std::invalid_argument
// otherwise, and on a spectrogram of fewer than two rows.

#include <span>
#include <vector>

#include <Eigen/Core>

#include "dsp/stft.h"

namespace kestrun::dsp {

// Magnitude-weighted mean frequency of each frame, Hz: sum f[k] S[k] / sum
// S[k], with each frame's magnitudes normalised to sum 1 (and rounded to
// single precision) first. 0 for a silent frame.
std::vector<double> spectral_centroid(const Eigen::MatrixXf& magnitude, double sample_rate);
std::vector<double> spectral_centroid(std::span<const float> y, double sample_rate,
                                      const StftParams& stft = {});

struct BandwidthParams {
  double p = 2.0;         // order of the deviation moment
  bool normalize = true;  // normalise each frame's magnitudes to sum 1 first
};

// Spread of each frame around its centroid, Hz:
// (sum S[k] |f[k] - centroid|^p)^(1 / p).
std::vector<double> spectral_bandwidth(const Eigen::MatrixXf& magnitude, double sample_rate,
                                       const BandwidthParams& params = {});
std::vector<double> spectral_bandwidth(std::span<const float> y, double sample_rate,
                                       const StftParams& stft = {}, const BandwidthParams& params = {});
// The same about the spectral centroid of `magnitude` already at hand (one
// value per frame, as spectral_centroid gives it), like librosa's `centroid`
// argument. Throws std::invalid_argument when its length is not the number
// of frames.
std::vector<double> spectral_bandwidth(const Eigen::MatrixXf& magnitude, double sample_rate,
                                       std::span<const double> centroid, const BandwidthParams& params = {});

struct ContrastParams {
  double fmin_hz = 200.0;  // upper edge of the lowest band; each further band is an octave
  int n_bands = 6;         // octave bands above the lowest; the last reaches half the sample rate
  double quantile = 0.02;  // share of each band's bins averaged as its peak and as its valley
};

// Spectral contrast, dB, (n_bands + 1) x frames: in each band, the mean of
// its largest magnitudes (the peak) against the mean of its smallest (the
// valley), round(quantile * bins of the band, a left-out bin counted) of
// each but at least one; both in dB (10 log10 with a floor of 1e-10, then
// floored 80 dB below the largest of all peaks, or of all valleys), peak
// minus valley. Band 0 holds the bins from 0 Hz to fmin, band k > 0 those in
// [fmin 2^(k-1), fmin 2^k] and the one just below; the top band also every
// bin above, up to half the sample rate, while the other bands leave out
// their last bin. Throws std::invalid_argument when a band starts at or
// above half the sample rate or holds no bin.
Eigen::MatrixXd spectral_contrast(const Eigen::MatrixXf& magnitude, double sample_rate,
                                  const ContrastParams& params = {});
Eigen::MatrixXd spectral_contrast(std::span<const float> y, double sample_rate, const StftParams& stft = {},
                                  const ContrastParams& params = {});

// Mean over the bands of each frame (column) of a contrast matrix, dB.
std::vector<double> contrast_band_mean(const Eigen::MatrixXd& contrast);

struct FlatnessParams {
  double power = 2.0;   // exponent applied to the magnitudes: 2 measures power
  double amin = 1e-10;  // floor on each bin's value before the logarithm
};

// Wiener entropy of each frame, 0 (a pure tone) to 1 (white noise): the
// geometric over the arithmetic mean of max(amin, S^power) across the bins.
std::vector<double> spectral_flatness(const Eigen::MatrixXf& magnitude, const FlatnessParams& params = {});
std::vector<double> spectral_flatness(std::span<const float> y, const StftParams& stft = {},
                                      const FlatnessParams& params = {});

}  // namespace kestrun::dsp

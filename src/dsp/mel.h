#pragma once

// Mel filter bank (Slaney's auditory scale and area normalisation), mel
// spectrogram and decibel conversion.

#include <optional>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "dsp/stft.h"

namespace kestrun::dsp {

struct MelParams {
  int n_mels = 128;
  double fmin_hz = 0.0;
  std::optional<double> fmax_hz;  // half the sample rate when absent
};

// Slaney's mel scale: linear below 1 kHz (3 mels per 200 Hz), logarithmic above.
double hz_to_mel(double hz);
double mel_to_hz(double mel);

// `n` frequencies evenly spaced on the mel scale from fmin to fmax inclusive, Hz.
std::vector<double> mel_frequencies(int n, double fmin_hz, double fmax_hz);

// Centre frequency of each of the n_fft / 2 + 1 FFT bins, Hz.
std::vector<double> fft_frequencies(double sample_rate, int n_fft);

// Triangular filters, n_mels x (n_fft / 2 + 1), each scaled to unit area on
// the Hz axis (2 / bandwidth).
Eigen::MatrixXf mel_filter_bank(double sample_rate, int n_fft, const MelParams& params = {});

// Mel filter bank applied to a power (or magnitude) spectrogram, n_mels x frames.
Eigen::MatrixXf apply_filter_bank(const Eigen::MatrixXf& filter_bank, const Eigen::MatrixXf& spectrogram);

// Mel power spectrogram of a signal, n_mels x frames; the STFT frames are
// filtered as they are made, without keeping the linear spectrogram.
Eigen::MatrixXf mel_spectrogram(std::span<const float> y, double sample_rate, const StftParams& stft = {},
                                const MelParams& mel = {});

// The same from a magnitude spectrogram (n_fft / 2 + 1 rows, n_fft even):
// each frame squared as it is filtered. Throws std::invalid_argument for
// fewer than 2 rows.
Eigen::MatrixXf mel_spectrogram_from_magnitude(const Eigen::MatrixXf& magnitude, double sample_rate,
                                               const MelParams& mel = {});

namespace detail {

// The filter bank as each filter's non-zero bins and weights.
struct SparseFilter {
  std::size_t first_bin = 0;
  std::vector<float> weights;
};
std::vector<SparseFilter> sparse_filters(const Eigen::MatrixXf& filter_bank);

// One spectrum through the filters, in single precision: out[m] for each filter m.
void filter_spectrum(const std::vector<SparseFilter>& filters, const float* spectrum, float* out);

}  // namespace detail

struct DbParams {
  double ref = 1.0;                     // power that maps to 0 dB
  double amin = 1e-10;                  // floor on power before the logarithm
  std::optional<double> top_db = 80.0;  // floor at (max - top_db) dB
};

// 10 log10(max(amin, S) / max(amin, ref)), floored at max - top_db. Pass
// the power by rvalue to convert it in place. Throws std::invalid_argument
// for amin <= 0 or top_db < 0.
Eigen::MatrixXf power_to_db(Eigen::MatrixXf power, const DbParams& params = {});

namespace detail {

// power_to_db in its two steps, for a spectrogram made a frame at a time:
// the levels of some of its values in place, returning the largest (minus
// infinity for none), then the floor over the whole at the largest level of
// all less top_db. Values are the same as power_to_db's; the parameters are
// not checked.
float db_levels_in_place(std::span<float> values, const DbParams& params);
void raise_to_db_floor(Eigen::MatrixXf& db, float largest, const DbParams& params);

}  // namespace detail

}  // namespace kestrun::dsp

#pragma once

// Tuning estimate: how far the pitches of a signal sit from the equal-tempered
// grid around A440, as a fraction of a bin of that grid.

#include <span>

#include <Eigen/Core>

#include "dsp/stft.h"

namespace kestrun::dsp {

struct TuningParams {
  StftParams stft;           // n_fft 2048, hop 512 (a quarter of n_fft), centred
  double fmin_hz = 150.0;    // spectral peaks from here...
  double fmax_hz = 4000.0;   // ...up to here (excluded), and below half the sample rate
  double threshold = 0.1;    // peaks count above this fraction of their frame's largest magnitude
  double resolution = 0.01;  // histogram step, fractions of a bin
  int bins_per_octave = 12;  // the grid the deviation is measured against
};

// The most common deviation of `frequencies_hz` (values <= 0 ignored) from
// the grid of `bins_per_octave` bins per octave through A440, in [-0.5, 0.5):
// the left edge of the fullest histogram bin of width `resolution`. 0 when
// no frequency is positive. Frequencies are single precision, as the peaks
// of a single-precision spectrum.
double pitch_tuning(std::span<const float> frequencies_hz, double resolution = 0.01,
                    int bins_per_octave = 12);

// Tuning of a signal from the peaks of its magnitude spectrogram: in every
// frame, each local maximum between fmin and fmax above `threshold` times the
// frame's largest magnitude gives a frequency refined by parabolic
// interpolation over its neighbours; the peaks at least as strong as the
// median peak go to pitch_tuning. Throws std::invalid_argument on bad
// parameters.
double estimate_tuning(std::span<const float> y, double sample_rate, const TuningParams& params = {});

// The same from a magnitude spectrogram made as params.stft says (bins x
// frames), for a signal whose spectrogram is at hand: the magnitudes are
// |STFT| where estimate_tuning takes the root of the power, so the two can
// differ in the last bit, and on a peak that close to the median, in the
// result. Throws std::invalid_argument as estimate_tuning does, and for a
// magnitude whose rows do not fit n_fft.
double estimate_tuning_from_magnitude(const Eigen::MatrixXf& magnitude, double sample_rate,
                                      const TuningParams& params = {});

}  // namespace kestrun::dsp

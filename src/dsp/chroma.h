#pragma once

// Chroma from the constant-Q transform: the energy of each pitch class, summed
// over octaves, each frame scaled so that its strongest class is 1.

#include <optional>
#include <span>

#include <Eigen/Core>

namespace kestrun::dsp {

struct ChromaCqtParams {
  int hop_length = 512;           // samples between frames (about 23 ms at 22050 Hz)
  std::optional<double> fmin_hz;  // lowest CQT bin before tuning; C1 (about 32.7 Hz) when absent
  int n_octaves = 7;              // C1 up to just below C8 (about 4.2 kHz)
  int bins_per_octave = 36;       // three CQT bins per semitone; a multiple of n_chroma
  int n_chroma = 12;              // pitch classes, from C
  std::optional<double> tuning;   // fractions of a CQT bin; estimated from the signal when absent
  double threshold = 0.0;         // class energies below it are set to 0 before scaling
};

// The n_chroma x n_input matrix that sums CQT bins into pitch classes: every
// class takes the bins_per_octave / n_chroma bins nearest to it in each
// octave (for three bins per semitone, the bin on the semitone and its two
// neighbours), row 0 being the class of fmin (C for the default C1).
Eigen::MatrixXf cq_to_chroma(int n_input, int bins_per_octave = 36, int n_chroma = 12,
                             std::optional<double> fmin_hz = std::nullopt);

// Chroma of a CQT magnitude (bins x frames): each frame's classes summed,
// thresholded, then divided by the frame's largest value (a frame whose
// largest value is below the smallest normal float stays as it is).
Eigen::MatrixXf chroma_from_cqt(const Eigen::MatrixXf& cqt_magnitude, const ChromaCqtParams& params = {});

// Chroma of a signal, n_chroma x frames (1 + n / hop_length frames): the
// tuning estimated with bins_per_octave bins per octave when none is given,
// then a CQT of n_octaves * bins_per_octave bins from fmin, then
// chroma_from_cqt. Throws std::invalid_argument on bad parameters.
Eigen::MatrixXf chroma_cqt(std::span<const float> y, double sample_rate, const ChromaCqtParams& params = {});

}  // namespace kestrun::dsp

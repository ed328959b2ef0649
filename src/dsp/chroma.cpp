/*
 * Turns a signal into chroma by taking a CQT, mapping each of its bins to one pitch class and
 * adding up the bins of each class frame by frame. The same parameters drive both the transform
 * and the mapping, which keeps row 0 of the CQT aligned with the class computed for fmin. A caller
 * with a magnitude matrix of its own can enter at the folding step.
 */
#include "dsp/chroma.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/cqt.h"
#include "dsp/tuning.h"

namespace kestrun::dsp {

namespace {

void check_classes(int bins_per_octave, int n_chroma) {
  // n_chroma is tested before the remainder is taken, so zero never becomes a divisor.
  if (bins_per_octave < 1 || n_chroma < 1 || bins_per_octave % n_chroma != 0) {
    throw std::invalid_argument("chroma: bins_per_octave (" + std::to_string(bins_per_octave) +
                                ") must be a positive multiple of n_chroma (" + std::to_string(n_chroma) +
                                ")");
  }
}

}  // namespace

Eigen::MatrixXf cq_to_chroma(int n_input, int bins_per_octave, int n_chroma, std::optional<double> fmin_hz) {
  check_classes(bins_per_octave, n_chroma);
  if (n_input < 0) throw std::invalid_argument("cq_to_chroma: n_input must not be negative");
  const int merge = bins_per_octave / n_chroma;
  // Pitch class of fmin, in semitones above C, scaled to n_chroma classes.
  const double midi = 12 * (std::log2(fmin_hz.value_or(c1_hz())) - std::log2(440.0)) + 69;
  // An fmin of 55 Hz is note 33, class 9, giving a roll of 9 for 12 classes and 18 for 24.
  const double class_of_fmin = midi - 12 * std::floor(midi / 12);
  const auto roll = static_cast<int>(std::nearbyint(class_of_fmin * (n_chroma / 12.0)));
  Eigen::MatrixXf weights = Eigen::MatrixXf::Zero(n_chroma, n_input);
  for (int b = 0; b < n_input; ++b) {
    // Bin b of its octave, shifted by half a class so that each class is
    // centred on its own bin.
    const int in_octave = (b % bins_per_octave + merge / 2) % bins_per_octave;
    // With 36 bins, 12 classes and no roll, bins 0 and 1 give class 0, bins 2 to 4 class 1, and
    // bin 35 wraps to class 0. The outer remainder also folds a roll of 12, reached when
    // class_of_fmin rounds up, back to 0.
    const int chroma = ((in_octave / merge + roll) % n_chroma + n_chroma) % n_chroma;
    weights(chroma, b) = 1.0F;
  }
  return weights;
}

// The parameters must describe how the matrix was made: row 0 at fmin and the same
// bins_per_octave, or energy lands in the wrong classes.
Eigen::MatrixXf chroma_from_cqt(const Eigen::MatrixXf& cqt_magnitude, const ChromaCqtParams& params) {
  const Eigen::MatrixXf weights = cq_to_chroma(static_cast<int>(cqt_magnitude.rows()), params.bins_per_octave,
                                               params.n_chroma, params.fmin_hz);
  // Every CQT bin belongs to one class, with weight 1.
  std::vector<Eigen::Index> class_of(static_cast<std::size_t>(weights.cols()));
  // Each column holds a single 1, so the position of its maximum is the bin's class.
  for (Eigen::Index b = 0; b < weights.cols(); ++b)
    weights.col(b).maxCoeff(&class_of[static_cast<std::size_t>(b)]);

  Eigen::MatrixXf chroma(params.n_chroma, cqt_magnitude.cols());
  std::vector<double> sums(static_cast<std::size_t>(params.n_chroma));
  for (Eigen::Index t = 0; t < cqt_magnitude.cols(); ++t) {
    std::fill(sums.begin(), sums.end(), 0.0);
    for (Eigen::Index b = 0; b < cqt_magnitude.rows(); ++b) {
      sums[static_cast<std::size_t>(class_of[static_cast<std::size_t>(b)])] += cqt_magnitude(b, t);
    }
    double largest = 0.0;
    for (std::size_t c = 0; c < sums.size(); ++c) {
      auto value = static_cast<float>(sums[c]);
      // The threshold meets the raw sums, before scaling, so its effect depends on the signal's
      // level.
      if (value < params.threshold) value = 0.0F;
      chroma(static_cast<Eigen::Index>(c), t) = value;
      largest = std::max(largest, std::abs(static_cast<double>(value)));
    }
    // Frames without energy are left as they are rather than divided by ~0.
    if (largest < std::numeric_limits<float>::min()) continue;
    for (Eigen::Index c = 0; c < chroma.rows(); ++c) {
      chroma(c, t) = static_cast<float>(chroma(c, t) / largest);
    }
  }
  return chroma;
}

Eigen::MatrixXf chroma_cqt(std::span<const float> y, double sample_rate, const ChromaCqtParams& params) {
  check_classes(params.bins_per_octave, params.n_chroma);
  if (params.n_octaves < 1) throw std::invalid_argument("chroma_cqt: n_octaves must be positive");
  CqtParams cqt;
  cqt.hop_length = params.hop_length;
  // fmin is passed on untuned and the offset travels separately, so the mapping's roll, taken from
  // the same untuned fmin, does not shift with the tuning.
  cqt.fmin_hz = params.fmin_hz;
  cqt.n_bins = params.n_octaves * params.bins_per_octave;
  cqt.bins_per_octave = params.bins_per_octave;
  // This tests presence, not value: an explicit tuning of 0 skips the estimate.
  if (params.tuning) {
    cqt.tuning = *params.tuning;
  } else {
    TuningParams tuning;
    // Tuning is a fraction of a bin, so the estimate must use the CQT's bin width: at 36 bins per
    // octave, 0.3 means 10 cents.
    tuning.bins_per_octave = params.bins_per_octave;
    cqt.tuning = estimate_tuning(y, sample_rate, tuning);
  }
  return chroma_from_cqt(cqt_magnitude(y, sample_rate, cqt), params);
}

}  // namespace kestrun::dsp

/*
 * Folds a signal's STFT power into a 12-row pitch-class matrix, turns that matrix into a curve of
 * harmonic change, and scores how strongly a curve repeats near a given lag. The bin-to-class
 * table is computed once per signal and reused for each frame. The later steps take plain matrices
 * and curves, so each can be run alone, and no state is kept between calls.
 */
#include "dsp/chord_changes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "dsp/stft.h"

namespace kestrun::dsp {

std::vector<int> bin_pitch_classes(double sample_rate, const ChordChangeParams& params) {
  // The negated comparisons also refuse NaN, which a plain "<= 0" would let through.
  if (!(sample_rate > 0) || params.n_fft < 2 || params.hop_length < 1 || !(params.min_hz > 0) ||
      !(params.max_hz >= params.min_hz)) {
    throw std::invalid_argument("pitch classes: bad parameters");
  }
  const int bins = params.n_fft / 2 + 1;
  std::vector<int> classes(static_cast<std::size_t>(bins), -1);
  // Bin 0 keeps -1, since the logarithm of 0 Hz is not finite.
  for (int k = 1; k < bins; ++k) {
    const double hz = k * sample_rate / params.n_fft;
    if (hz < params.min_hz || hz > params.max_hz) continue;
    // At 22050 Hz and n_fft 2048, bin 41 lies at 441.4 Hz, which rounds to note 69 and so to class
    // 9.
    const auto midi = static_cast<long>(std::lround(12 * std::log2(hz / 440.0) + 69));
    classes[static_cast<std::size_t>(k)] = static_cast<int>(((midi % 12) + 12) % 12);
  }
  return classes;
}

void pitch_classes_of_frame(std::span<const float> power, const std::vector<int>& classes,
                            Eigen::Ref<Eigen::VectorXf> out) {
  out.setZero();
  const std::size_t bins = std::min(power.size(), classes.size());
  for (std::size_t k = 0; k < bins; ++k) {
    if (classes[k] >= 0) out(classes[k]) += power[k];
  }
  const float largest = out.maxCoeff();
  if (largest > 0) out /= largest;
}

Eigen::MatrixXf pitch_class_profile(std::span<const float> y, double sample_rate,
                                    const ChordChangeParams& params) {
  const std::vector<int> classes = bin_pitch_classes(sample_rate, params);
  const StftParams stft{params.n_fft, params.hop_length, true};
  Eigen::MatrixXf profile(12, static_cast<Eigen::Index>(stft_frame_count(y.size(), stft)));
  for_each_power_frame(y, stft, [&](std::size_t frame, std::span<const float> power) {
    pitch_classes_of_frame(power, classes, profile.col(static_cast<Eigen::Index>(frame)));
  });
  return profile;
}

std::vector<float> chord_change_curve(const Eigen::MatrixXf& profile, double frames_per_s,
                                      const ChordChangeParams& params) {
  const Eigen::Index frames = profile.cols();
  std::vector<float> curve(static_cast<std::size_t>(frames), 0.0F);
  const auto window = static_cast<Eigen::Index>(std::lround(params.window_s * frames_per_s));
  // At 21.5 frames per second, 0.25 s rounds to 5 frames, so a profile under 10 frames gives an
  // all-zero curve.
  if (window < 1 || 2 * window > frames) return curve;
  // Running sums of the profile: before = frames [t - window, t), after = [t, t + window).
  Eigen::VectorXd before = profile.leftCols(window).cast<double>().rowwise().sum();
  Eigen::VectorXd after = profile.middleCols(window, window).cast<double>().rowwise().sum();
  for (Eigen::Index t = window;; ++t) {
    const double norms = before.norm() * after.norm();
    if (norms > 0) curve[static_cast<std::size_t>(t)] = static_cast<float>(1.0 - before.dot(after) / norms);
    // Leaving before the update keeps column t + window inside the profile.
    if (t + window >= frames) break;
    // Frame t passes from `after` to `before`. Sums serve in place of means because the cosine
    // ignores scale.
    before += (profile.col(t) - profile.col(t - window)).cast<double>();
    after += (profile.col(t + window) - profile.col(t)).cast<double>();
  }
  return curve;
}

double periodicity_near(std::span<const float> curve, double lag, double tolerance) {
  const auto n = static_cast<long>(curve.size());
  // Rounding outwards widens the range: lag 43 with tolerance 0.05 searches 40 to 46.
  const auto low = static_cast<long>(std::floor(lag * (1.0 - tolerance)));
  const auto high = static_cast<long>(std::ceil(lag * (1.0 + tolerance)));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (low < 1 || high >= n) return nan;
  double mean = 0.0;
  for (float v : curve) mean += v;
  mean /= static_cast<double>(n);
  const auto centred = [&](long i) { return static_cast<double>(curve[static_cast<std::size_t>(i)]) - mean; };
  const auto at = [&](long k) {
    double sum = 0.0;
    for (long i = 0; i + k < n; ++i) sum += centred(i) * centred(i + k);
    // Dividing by the number of products keeps long lags from scoring low merely for having fewer,
    // but lets a ratio exceed 1: ten values, zero except for a 1 at both ends, give 4 at lag 9.
    return sum / static_cast<double>(n - k);
  };
  const double zero = at(0);
  if (!(zero > 0)) return nan;
  double best = -std::numeric_limits<double>::infinity();
  for (long k = low; k <= high; ++k) best = std::max(best, at(k) / zero);
  return best;
}

}  // namespace kestrun::dsp

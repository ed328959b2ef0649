#include "dsp/tuning.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/mel.h"
#include "dsp/parallel_parts.h"

namespace kestrun::dsp {

namespace {

// No part holds fewer frames (about 6 s at hop 512).
constexpr std::size_t kFramesPerPart = 256;

// A spectral peak: its interpolated frequency and height, single precision
// like the spectrum.
struct Peak {
  float frequency_hz;
  float magnitude;
};

// Offset of the vertex of the parabola through s[k-1], s[k], s[k+1] from k,
// or 0 when that vertex lies a bin or more away.
float parabolic_shift(const float* s, std::size_t k) {
  const double a = static_cast<double>(s[k + 1] + s[k - 1]) - 2.0 * s[k];
  const double b = static_cast<double>(s[k + 1] - s[k - 1]) / 2.0;
  if (std::abs(b) >= std::abs(a)) return 0.0F;
  return static_cast<float>(-b / a);
}

// The peaks of one frame's magnitudes between bins lo and hi (excluded):
// local maxima of the spectrum with everything at or below the threshold set
// to zero.
void frame_peaks(std::span<const float> s, std::size_t lo, std::size_t hi, double threshold,
                 double sample_rate, int n_fft, std::vector<Peak>& peaks) {
  const std::size_t n = s.size();
  const float floor = static_cast<float>(threshold) * *std::max_element(s.begin(), s.end());
  auto kept = [&](std::size_t k) { return s[k] > floor ? s[k] : 0.0F; };
  for (std::size_t k = std::max<std::size_t>(lo, 1); k < hi; ++k) {
    const bool is_peak = k + 1 < n ? kept(k) > kept(k - 1) && kept(k) >= kept(k + 1) : kept(k) > kept(k - 1);
    if (!is_peak) continue;
    const bool interior = k + 1 < n;
    const float shift = interior ? parabolic_shift(s.data(), k) : 0.0F;
    const float slope = interior ? (s[k + 1] - s[k - 1]) / 2.0F : s[k] - s[k - 1];
    const float skew = 0.5F * slope * shift;
    const auto frequency = static_cast<float>((static_cast<double>(k) + shift) * sample_rate / n_fft);
    peaks.push_back({frequency, s[k] + skew});
  }
}

// Median in single precision: the middle value, or the mean of the two.
float median(std::vector<float> values) {
  const std::size_t n = values.size();
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), mid, values.end());
  if (n % 2 == 1) return *mid;
  const float below = *std::max_element(values.begin(), mid);
  return (below + *mid) / 2.0F;
}

}  // namespace

double pitch_tuning(std::span<const float> frequencies_hz, double resolution, int bins_per_octave) {
  if (!(resolution > 0 && resolution < 1))
    throw std::invalid_argument("pitch_tuning: resolution must be in (0, 1)");
  if (bins_per_octave < 1) throw std::invalid_argument("pitch_tuning: bins_per_octave must be positive");
  const int n_bins = static_cast<int>(std::ceil(1.0 / resolution));
  std::vector<double> edges(static_cast<std::size_t>(n_bins) + 1);
  for (int i = 0; i < n_bins; ++i) edges[static_cast<std::size_t>(i)] = i * (1.0 / n_bins) + -0.5;
  edges.back() = 0.5;
  std::vector<long long> counts(static_cast<std::size_t>(n_bins), 0);
  bool any = false;
  for (float f : frequencies_hz) {
    if (!(f > 0.0F)) continue;
    any = true;
    // Octaves above A0 (27.5 Hz), in bins; the deviation is the distance to
    // the nearest bin, in [-0.5, 0.5).
    const float bins = static_cast<float>(bins_per_octave) * std::log2(f / 27.5F);
    float residual = std::fmod(bins, 1.0F);
    if (residual < 0.0F) residual += 1.0F;
    if (residual >= 0.5F) residual -= 1.0F;
    // Histogram bins hold [left edge, right edge).
    const auto above = std::upper_bound(edges.begin(), edges.end(), static_cast<double>(residual));
    const auto bin = static_cast<std::ptrdiff_t>(above - edges.begin()) - 1;
    if (bin >= 0 && bin < n_bins) ++counts[static_cast<std::size_t>(bin)];
  }
  if (!any) return 0.0;
  const auto fullest = std::max_element(counts.begin(), counts.end()) - counts.begin();
  return edges[static_cast<std::size_t>(fullest)];
}

namespace {

void check(double sample_rate, const TuningParams& params) {
  if (!(sample_rate > 0)) throw std::invalid_argument("estimate_tuning: the sample rate must be positive");
  if (!(params.threshold >= 0))
    throw std::invalid_argument("estimate_tuning: threshold must not be negative");
}

// Bins [lo, hi) of an n_fft-point spectrum from fmin up to below fmax.
struct PeakBins {
  std::size_t lo;
  std::size_t hi;
};

PeakBins peak_bins(double sample_rate, const TuningParams& params) {
  const std::vector<double> bin_hz = fft_frequencies(sample_rate, params.stft.n_fft);
  const double fmin = std::max(params.fmin_hz, 0.0);
  const double fmax = std::min(params.fmax_hz, sample_rate / 2);
  std::size_t lo = 0;
  while (lo < bin_hz.size() && bin_hz[lo] < fmin) ++lo;
  std::size_t hi = lo;
  while (hi < bin_hz.size() && bin_hz[hi] < fmax) ++hi;
  return {lo, hi};
}

// The tuning of the peaks of every frame: those at least as strong as the
// median peak go to pitch_tuning.
double tuning_of_peaks(const std::vector<std::vector<Peak>>& peaks, const TuningParams& params) {
  std::vector<float> heights;
  for (const auto& frame : peaks) {
    for (const Peak& p : frame) heights.push_back(p.magnitude);
  }
  const float strong = heights.empty() ? 0.0F : median(heights);
  std::vector<float> frequencies;
  for (const auto& frame : peaks) {
    for (const Peak& p : frame) {
      if (p.magnitude >= strong) frequencies.push_back(p.frequency_hz);
    }
  }
  return pitch_tuning(frequencies, params.resolution, params.bins_per_octave);
}

}  // namespace

double estimate_tuning(std::span<const float> y, double sample_rate, const TuningParams& params) {
  check(sample_rate, params);
  const PeakBins bins = peak_bins(sample_rate, params);
  std::vector<std::vector<Peak>> peaks(stft_frame_count(y.size(), params.stft));
  for_each_power_frame(y, params.stft, [&](std::size_t t, std::span<const float> power) {
    std::vector<float> magnitude(power.size());
    std::transform(power.begin(), power.end(), magnitude.begin(), [](float p) { return std::sqrt(p); });
    frame_peaks(magnitude, bins.lo, bins.hi, params.threshold, sample_rate, params.stft.n_fft, peaks[t]);
  });
  return tuning_of_peaks(peaks, params);
}

double estimate_tuning_from_magnitude(const Eigen::MatrixXf& magnitude, double sample_rate,
                                      const TuningParams& params) {
  check(sample_rate, params);
  if (magnitude.rows() != params.stft.n_fft / 2 + 1) {
    throw std::invalid_argument("estimate_tuning: the magnitude has " + std::to_string(magnitude.rows()) +
                                " rows where n_fft " + std::to_string(params.stft.n_fft) + " needs " +
                                std::to_string(params.stft.n_fft / 2 + 1));
  }
  const PeakBins bins = peak_bins(sample_rate, params);
  std::vector<std::vector<Peak>> peaks(static_cast<std::size_t>(magnitude.cols()));
  run_in_parts(peaks.size(), kFramesPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      const auto column = static_cast<Eigen::Index>(t);
      frame_peaks(
          std::span<const float>(magnitude.col(column).data(), static_cast<std::size_t>(magnitude.rows())),
          bins.lo, bins.hi, params.threshold, sample_rate, params.stft.n_fft, peaks[t]);
    }
  });
  return tuning_of_peaks(peaks, params);
}

}  // namespace kestrun::dsp

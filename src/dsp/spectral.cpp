#include "dsp/spectral.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include "dsp/mel.h"
#include "dsp/parallel_parts.h"

namespace kestrun::dsp {

namespace {

// The sum of the logarithms of positive values as the logarithm of their
// product: one logarithm in the end instead of one per value. The product's
// binary exponent is set aside (frexp, exactly) whenever the product leaves
// [2^-500, 2^500], so for factors from kSmallestFactor up to a float's
// square it neither overflows nor underflows.
constexpr double kSmallestFactor = 0x1p-500;

class LogOfProduct {
 public:
  void add(double factor) {
    product_ *= factor;
    if (product_ > 0x1p500 || product_ < 0x1p-500) set_exponent_aside();
  }
  double value() {
    set_exponent_aside();
    return std::log(product_) + static_cast<double>(exponent_) * std::numbers::ln2;
  }

 private:
  void set_exponent_aside() {
    int exponent = 0;
    product_ = std::frexp(product_, &exponent);
    exponent_ += exponent;
  }

  double product_ = 1.0;
  long long exponent_ = 0;
};

// No part of a check holds fewer values.
constexpr std::size_t kValuesPerPart = 1 << 17;

void check(const Eigen::MatrixXf& magnitude, const char* name) {
  if (magnitude.rows() < 2) {
    throw std::invalid_argument(std::string(name) +
                                ": the spectrogram needs at least two rows (n_fft / 2 + 1)");
  }
  // One branch-free pass over each part, eight values abreast, then one
  // test: x - x is 0 for a finite x and NaN for an infinite or NaN one, which
  // also fails x >= 0.
  const float* s = magnitude.data();
  const auto n = static_cast<std::size_t>(magnitude.size());
  const std::size_t parts = part_count(n, kValuesPerPart);
  // char rather than bool: the parts write their own elements at once.
  std::vector<char> part_valid(parts, 1);
  run_in_fixed_parts(n, parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
    constexpr std::size_t kLanes = 8;
    int valid[kLanes] = {1, 1, 1, 1, 1, 1, 1, 1};
    std::size_t i = begin;
    for (; i + kLanes <= end; i += kLanes) {
      for (std::size_t j = 0; j < kLanes; ++j) {
        const float x = s[i + j];
        valid[j] &= static_cast<int>(x >= 0.0F) & static_cast<int>(x - x == 0.0F);
      }
    }
    for (; i < end; ++i) {
      valid[0] &= static_cast<int>(s[i] >= 0.0F) & static_cast<int>(s[i] - s[i] == 0.0F);
    }
    for (const int lane : valid) part_valid[part] = part_valid[part] != 0 && lane != 0 ? 1 : 0;
  });
  if (std::find(part_valid.begin(), part_valid.end(), 0) != part_valid.end()) {
    throw std::invalid_argument(std::string(name) + ": magnitudes must be finite and non-negative");
  }
}

void check_rate(double sample_rate, const char* name) {
  if (!(sample_rate > 0))
    throw std::invalid_argument(std::string(name) + ": the sample rate must be positive");
}

int n_fft_of(const Eigen::MatrixXf& magnitude) { return 2 * (static_cast<int>(magnitude.rows()) - 1); }

// One frame's magnitudes divided by their sum and rounded to single
// precision; a frame summing to (almost) nothing is left as it is.
void normalized(const float* s, std::vector<double>& out) {
  // Four running sums, so that the additions need not wait for each other.
  double partial[4] = {0.0, 0.0, 0.0, 0.0};
  const std::size_t n = out.size();
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    for (std::size_t j = 0; j < 4; ++j) partial[j] += s[k + j];
  }
  for (; k < n; ++k) partial[0] += s[k];
  double total = (partial[0] + partial[1]) + (partial[2] + partial[3]);
  if (total < std::numeric_limits<float>::min()) total = 1.0;
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<float>(s[k] / total);
}

// No part holds fewer frames (about 3 s at 22050 Hz, hop 512). Every
// frame's value is computed on its own, so the split changes nothing.
constexpr std::size_t kFramesPerPart = 128;

double weighted_sum(const std::vector<double>& weights, const std::vector<double>& values) {
  double sum = 0.0;
  for (std::size_t k = 0; k < weights.size(); ++k) sum += weights[k] * values[k];
  return sum;
}

}  // namespace

std::vector<double> spectral_centroid(const Eigen::MatrixXf& magnitude, double sample_rate) {
  check(magnitude, "spectral_centroid");
  check_rate(sample_rate, "spectral_centroid");
  const std::vector<double> freq = fft_frequencies(sample_rate, n_fft_of(magnitude));
  std::vector<double> centroid(static_cast<std::size_t>(magnitude.cols()));
  run_in_parts(centroid.size(), kFramesPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::vector<double> weights(freq.size());
    for (std::size_t t = begin; t < end; ++t) {
      normalized(magnitude.col(static_cast<Eigen::Index>(t)).data(), weights);
      centroid[t] = weighted_sum(weights, freq);
    }
  });
  return centroid;
}

std::vector<double> spectral_centroid(std::span<const float> y, double sample_rate, const StftParams& stft) {
  return spectral_centroid(magnitude_spectrogram(y, stft), sample_rate);
}

namespace {

// spectral_bandwidth of a checked magnitude about its centroid.
std::vector<double> bandwidth_about(const Eigen::MatrixXf& magnitude, double sample_rate,
                                    std::span<const double> centroid, const BandwidthParams& params) {
  const std::vector<double> freq = fft_frequencies(sample_rate, n_fft_of(magnitude));
  const bool square = params.p == 2.0;
  std::vector<double> bandwidth(centroid.size());
  run_in_parts(bandwidth.size(), kFramesPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::vector<double> weights(freq.size());
    std::vector<double> deviation(freq.size());
    for (std::size_t t = begin; t < end; ++t) {
      const float* s = magnitude.col(static_cast<Eigen::Index>(t)).data();
      if (params.normalize) {
        normalized(s, weights);
      } else {
        std::copy(s, s + weights.size(), weights.begin());
      }
      for (std::size_t k = 0; k < freq.size(); ++k) {
        const double d = std::abs(freq[k] - centroid[t]);
        deviation[k] = square ? d * d : std::pow(d, params.p);
      }
      const double moment = weighted_sum(weights, deviation);
      bandwidth[t] = square ? std::sqrt(moment) : std::pow(moment, 1.0 / params.p);
    }
  });
  return bandwidth;
}

}  // namespace

std::vector<double> spectral_bandwidth(const Eigen::MatrixXf& magnitude, double sample_rate,
                                       const BandwidthParams& params) {
  if (!(params.p > 0)) throw std::invalid_argument("spectral_bandwidth: p must be positive");
  return bandwidth_about(magnitude, sample_rate, spectral_centroid(magnitude, sample_rate), params);
}

std::vector<double> spectral_bandwidth(const Eigen::MatrixXf& magnitude, double sample_rate,
                                       std::span<const double> centroid, const BandwidthParams& params) {
  if (!(params.p > 0)) throw std::invalid_argument("spectral_bandwidth: p must be positive");
  check(magnitude, "spectral_bandwidth");
  check_rate(sample_rate, "spectral_bandwidth");
  if (centroid.size() != static_cast<std::size_t>(magnitude.cols())) {
    throw std::invalid_argument("spectral_bandwidth: " + std::to_string(centroid.size()) + " centroids for " +
                                std::to_string(magnitude.cols()) + " frames");
  }
  return bandwidth_about(magnitude, sample_rate, centroid, params);
}

std::vector<double> spectral_bandwidth(std::span<const float> y, double sample_rate, const StftParams& stft,
                                       const BandwidthParams& params) {
  return spectral_bandwidth(magnitude_spectrogram(y, stft), sample_rate, params);
}

namespace {

// Rows [first, first + rows) of the spectrogram form a band; `count` values
// of them are averaged at each end.
struct ContrastBand {
  Eigen::Index first = 0;
  Eigen::Index rows = 0;
  std::size_t count = 0;
};

std::vector<ContrastBand> contrast_bands(const std::vector<double>& freq, double sample_rate,
                                         const ContrastParams& params) {
  if (params.n_bands < 1) throw std::invalid_argument("spectral_contrast: n_bands must be at least 1");
  if (!(params.quantile > 0 && params.quantile < 1)) {
    throw std::invalid_argument("spectral_contrast: quantile must lie between 0 and 1");
  }
  if (!(params.fmin_hz > 0)) throw std::invalid_argument("spectral_contrast: fmin must be positive");
  // Edges 0, fmin, 2 fmin, 4 fmin, ..., fmin 2^n_bands.
  std::vector<double> edges(static_cast<std::size_t>(params.n_bands) + 2, 0.0);
  for (std::size_t k = 1; k < edges.size(); ++k)
    edges[k] = params.fmin_hz * std::pow(2.0, static_cast<double>(k - 1));
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    if (edges[k] >= 0.5 * sample_rate) {
      throw std::invalid_argument(
          "spectral_contrast: a band starts at or above half the sample rate; lower fmin or n_bands");
    }
  }
  const auto n_bins = static_cast<std::ptrdiff_t>(freq.size());
  std::vector<ContrastBand> bands;
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    std::ptrdiff_t lo = -1;
    std::ptrdiff_t hi = -1;
    for (std::ptrdiff_t i = 0; i < n_bins; ++i) {
      if (freq[static_cast<std::size_t>(i)] >= edges[k] &&
          freq[static_cast<std::size_t>(i)] <= edges[k + 1]) {
        if (lo < 0) lo = i;
        hi = i;
      }
    }
    if (lo < 0) {
      throw std::invalid_argument("spectral_contrast: band " + std::to_string(k) +
                                  " holds no frequency bin; use a longer n_fft or a higher fmin");
    }
    const bool top = k + 2 == edges.size();
    if (k > 0) lo -= 1;        // the bin just below the band
    if (top) hi = n_bins - 1;  // everything up to half the sample rate
    const std::ptrdiff_t bins = hi - lo + 1;
    const std::ptrdiff_t rows = top ? bins : bins - 1;
    if (rows < 1) {
      throw std::invalid_argument("spectral_contrast: band " + std::to_string(k) +
                                  " holds a single bin; use a longer n_fft or a higher fmin");
    }
    const double share = std::nearbyint(params.quantile * static_cast<double>(bins));
    const auto count =
        static_cast<std::size_t>(std::min<double>(std::max(share, 1.0), static_cast<double>(rows)));
    bands.push_back({lo, rows, count});
  }
  return bands;
}

// Means of the band's `count` smallest and `count` largest magnitudes in one
// frame's spectrum, in one pass: both ends are kept in order, and a value
// is inserted only when it passes the innermost kept value, which for all
// but a few values one comparison each rules out.
std::pair<double, double> band_ends(const ContrastBand& band, const float* spectrum, std::vector<float>& low,
                                    std::vector<float>& high) {
  const std::size_t count = band.count;
  const float* s = spectrum + band.first;
  low.assign(s, s + count);
  std::sort(low.begin(), low.end());
  high = low;
  for (std::size_t i = count; i < static_cast<std::size_t>(band.rows); ++i) {
    const float v = s[i];
    if (v < low[count - 1]) {  // drops the largest of the smallest
      std::size_t j = count - 1;
      for (; j > 0 && low[j - 1] > v; --j) low[j] = low[j - 1];
      low[j] = v;
    }
    if (v > high[0]) {  // drops the smallest of the largest
      std::size_t j = 0;
      for (; j + 1 < count && high[j + 1] < v; ++j) high[j] = high[j + 1];
      high[j] = v;
    }
  }
  double low_sum = 0.0;
  double high_sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    low_sum += low[i];
    high_sum += high[i];
  }
  return {low_sum / static_cast<double>(count), high_sum / static_cast<double>(count)};
}

// 10 log10(max(1e-10, x)), floored 80 dB below the largest value.
void to_db(Eigen::MatrixXd& x) {
  for (Eigen::Index i = 0; i < x.size(); ++i) x.data()[i] = 10.0 * std::log10(std::max(1e-10, x.data()[i]));
  if (x.size() == 0) return;
  const double floor = x.maxCoeff() - 80.0;
  for (Eigen::Index i = 0; i < x.size(); ++i) x.data()[i] = std::max(x.data()[i], floor);
}

}  // namespace

Eigen::MatrixXd spectral_contrast(const Eigen::MatrixXf& magnitude, double sample_rate,
                                  const ContrastParams& params) {
  check(magnitude, "spectral_contrast");
  check_rate(sample_rate, "spectral_contrast");
  const std::vector<ContrastBand> bands =
      contrast_bands(fft_frequencies(sample_rate, n_fft_of(magnitude)), sample_rate, params);
  const auto n_bands = static_cast<Eigen::Index>(bands.size());
  Eigen::MatrixXd peak(n_bands, magnitude.cols());
  Eigen::MatrixXd valley(n_bands, magnitude.cols());
  run_in_parts(static_cast<std::size_t>(magnitude.cols()), kFramesPerPart,
               [&](std::size_t, std::size_t begin, std::size_t end) {
                 std::vector<float> smallest;
                 std::vector<float> largest;
                 for (std::size_t t = begin; t < end; ++t) {
                   const auto column = static_cast<Eigen::Index>(t);
                   for (Eigen::Index b = 0; b < n_bands; ++b) {
                     const auto [low, high] = band_ends(bands[static_cast<std::size_t>(b)],
                                                        magnitude.col(column).data(), smallest, largest);
                     valley(b, column) = low;
                     peak(b, column) = high;
                   }
                 }
               });
  to_db(peak);
  to_db(valley);
  return peak - valley;
}

Eigen::MatrixXd spectral_contrast(std::span<const float> y, double sample_rate, const StftParams& stft,
                                  const ContrastParams& params) {
  return spectral_contrast(magnitude_spectrogram(y, stft), sample_rate, params);
}

std::vector<double> contrast_band_mean(const Eigen::MatrixXd& contrast) {
  std::vector<double> mean(static_cast<std::size_t>(contrast.cols()), 0.0);
  if (contrast.rows() == 0) return mean;
  for (Eigen::Index t = 0; t < contrast.cols(); ++t) {
    mean[static_cast<std::size_t>(t)] = contrast.col(t).sum() / static_cast<double>(contrast.rows());
  }
  return mean;
}

std::vector<double> spectral_flatness(const Eigen::MatrixXf& magnitude, const FlatnessParams& params) {
  check(magnitude, "spectral_flatness");
  if (!(params.amin > 0)) throw std::invalid_argument("spectral_flatness: amin must be positive");
  if (!(params.power > 0)) throw std::invalid_argument("spectral_flatness: power must be positive");
  const bool square = params.power == 2.0;
  const bool by_product = params.power <= 2.0 && params.amin >= kSmallestFactor;
  const auto n = static_cast<double>(magnitude.rows());
  std::vector<double> flatness(static_cast<std::size_t>(magnitude.cols()));
  run_in_parts(flatness.size(), kFramesPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      const float* s = magnitude.col(static_cast<Eigen::Index>(t)).data();
      LogOfProduct log_sum;
      double sum_of_logs = 0.0;
      double sum = 0.0;
      for (Eigen::Index k = 0; k < magnitude.rows(); ++k) {
        const double x = s[k];
        const double v = std::max(params.amin, square ? x * x : std::pow(x, params.power));
        if (by_product) {
          log_sum.add(v);
        } else {
          sum_of_logs += std::log(v);
        }
        sum += v;
      }
      const double logs = by_product ? log_sum.value() : sum_of_logs;
      flatness[t] = std::exp(logs / n) / (sum / n);
    }
  });
  return flatness;
}

std::vector<double> spectral_flatness(std::span<const float> y, const StftParams& stft,
                                      const FlatnessParams& params) {
  return spectral_flatness(magnitude_spectrogram(y, stft), params);
}

}  // namespace kestrun::dsp

/*
 * Turns spectra into mel bands and powers into decibels. Filter edges are spaced evenly on the mel
 * scale, made into a dense matrix of triangles, then cut down to each filter's run of bins, so
 * that a frame costs one short dot product per band. The spectrogram functions differ in where
 * their frames come from: a given matrix, magnitudes squared one frame at a time, or the STFT of a
 * signal as it is computed. The decibel conversion takes two passes in a fixed order, levels first
 * and the floor second, because the floor depends on the largest level of the whole matrix.
 */
#include "dsp/mel.h"

#include "dsp/block_loops.h"
#include "dsp/parallel_parts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestrun::dsp {

namespace {

constexpr double kLinearHzPerMel = 200.0 / 3;  // linear part of the scale
constexpr double kLogStartHz = 1000.0;         // start of the logarithmic part
// 1000 / (200 / 3) = 15 mels, where the linear and logarithmic parts meet.
constexpr double kLogStartMel = kLogStartHz / kLinearHzPerMel;

// Natural logarithm of the frequency ratio between neighbouring mels: 27 mels multiply the
// frequency by 6.4, so mel 15 + 27 = 42 lies at 6400 Hz.
double log_step() { return std::log(6.4) / 27.0; }  // mels per e-fold above 1 kHz

}  // namespace

double hz_to_mel(double hz) {
  // At exactly 1000 Hz the logarithm is 0 and both branches give 15, so the scale has no jump;
  // mel_to_hz must switch at the same point to remain the inverse.
  if (hz >= kLogStartHz) return kLogStartMel + std::log(hz / kLogStartHz) / log_step();
  return hz / kLinearHzPerMel;
}

double mel_to_hz(double mel) {
  if (mel >= kLogStartMel) return kLogStartHz * std::exp(log_step() * (mel - kLogStartMel));
  return kLinearHzPerMel * mel;
}

std::vector<double> mel_frequencies(int n, double fmin_hz, double fmax_hz) {
  // A zero or negative n gives an empty result, and n = 1 gives fmin_hz alone.
  std::vector<double> hz(static_cast<std::size_t>(std::max(n, 0)));
  const double lo = hz_to_mel(fmin_hz);
  const double hi = hz_to_mel(fmax_hz);
  const double step = n > 1 ? (hi - lo) / (n - 1) : 0.0;
  for (int i = 0; i < n; ++i) hz[static_cast<std::size_t>(i)] = mel_to_hz(i * step + lo);
  // The last value is computed from hi itself, so rounding in i * step cannot shift the upper
  // edge.
  if (n > 1) hz.back() = mel_to_hz(hi);
  return hz;
}

std::vector<double> fft_frequencies(double sample_rate, int n_fft) {
  std::vector<double> hz(static_cast<std::size_t>(n_fft / 2 + 1));
  // Dividing by the window's duration in seconds gives the bin spacing: 1024 samples at 22050 Hz
  // last about 46.4 ms, so bins lie about 21.5 Hz apart.
  const double spacing = 1.0 / (n_fft * (1.0 / sample_rate));
  for (std::size_t k = 0; k < hz.size(); ++k) hz[k] = static_cast<double>(k) * spacing;
  return hz;
}

Eigen::MatrixXf mel_filter_bank(double sample_rate, int n_fft, const MelParams& params) {
  if (sample_rate <= 0 || n_fft < 2 || params.n_mels < 1) {
    throw std::invalid_argument("mel_filter_bank: sample rate, n_fft and n_mels must be positive");
  }
  const double fmax = params.fmax_hz.value_or(sample_rate / 2);
  const std::vector<double> bins = fft_frequencies(sample_rate, n_fft);
  // Filter m rises from edge m to edge m + 1 and falls to edge m + 2, so n_mels filters need two
  // more edges than there are filters, and each filter peaks where the next one starts.
  const std::vector<double> edges = mel_frequencies(params.n_mels + 2, params.fmin_hz, fmax);
  Eigen::MatrixXf weights = Eigen::MatrixXf::Zero(params.n_mels, static_cast<Eigen::Index>(bins.size()));
  for (int m = 0; m < params.n_mels; ++m) {
    const auto i = static_cast<std::size_t>(m);
    const double rise = edges[i + 1] - edges[i];
    const double fall = edges[i + 2] - edges[i + 1];
    // A triangle of height 1 has an area of half its base, so this factor brings the area to 1.
    // Edges at 100, 200 and 300 Hz give 2 / 200 = 0.01.
    const double area_norm = 2.0 / (edges[i + 2] - edges[i]);
    for (std::size_t k = 0; k < bins.size(); ++k) {
      // Both slopes are extended as straight lines; the smaller is the triangle, and it is
      // negative outside the outer edges, where the clamp gives 0. With edges at 100, 200 and 300
      // Hz, a bin at 150 Hz has lower 0.5 and upper 1.5, hence 0.5 before scaling.
      const double lower = -(edges[i] - bins[k]) / rise;
      const double upper = (edges[i + 2] - bins[k]) / fall;
      // The triangle is stored in single precision before it is scaled.
      const auto triangle = static_cast<float>(std::max(0.0, std::min(lower, upper)));
      weights(m, static_cast<Eigen::Index>(k)) = static_cast<float>(triangle * area_norm);
    }
  }
  return weights;
}

namespace detail {

std::vector<SparseFilter> sparse_filters(const Eigen::MatrixXf& filter_bank) {
  std::vector<SparseFilter> sparse;
  for (Eigen::Index m = 0; m < filter_bank.rows(); ++m) {
    // Only zeros at the two ends are trimmed, so the weights stay contiguous: 0 0 0.5 1 0.5 0
    // gives first_bin 2 and three weights. A row of zeros, as when a narrow filter falls between
    // two bins, keeps no weights.
    Eigen::Index first = 0;
    while (first < filter_bank.cols() && filter_bank(m, first) == 0.0F) ++first;
    Eigen::Index last = filter_bank.cols();
    while (last > first && filter_bank(m, last - 1) == 0.0F) --last;
    SparseFilter filter{static_cast<std::size_t>(first), {}};
    for (Eigen::Index k = first; k < last; ++k) filter.weights.push_back(filter_bank(m, k));
    sparse.push_back(std::move(filter));
  }
  return sparse;
}

// The spectrum must have as many bins as the filter bank had columns, and out needs room for one
// value per filter; neither is checked here.
void filter_spectrum(const std::vector<SparseFilter>& filters, const float* spectrum, float* out) {
  for (std::size_t m = 0; m < filters.size(); ++m) {
    out[m] =
        detail::dot(filters[m].weights.data(), spectrum + filters[m].first_bin, filters[m].weights.size());
  }
}

}  // namespace detail

namespace {

using detail::filter_spectrum;
using detail::sparse_filters;
using detail::SparseFilter;

// No part holds fewer frames (about 6 s at hop 512).
constexpr std::size_t kFramesPerPart = 256;

}  // namespace

Eigen::MatrixXf apply_filter_bank(const Eigen::MatrixXf& filter_bank, const Eigen::MatrixXf& spectrogram) {
  if (filter_bank.cols() != spectrogram.rows()) {
    throw std::invalid_argument("apply_filter_bank: filter bank and spectrogram sizes differ");
  }
  const std::vector<SparseFilter> filters = sparse_filters(filter_bank);
  Eigen::MatrixXf out(filter_bank.rows(), spectrogram.cols());
  // Matrices are column-major, so a frame is contiguous and can be passed as a plain pointer.
  for (Eigen::Index t = 0; t < spectrogram.cols(); ++t)
    filter_spectrum(filters, spectrogram.col(t).data(), out.col(t).data());
  return out;
}

Eigen::MatrixXf mel_spectrogram_from_magnitude(const Eigen::MatrixXf& magnitude, double sample_rate,
                                               const MelParams& mel) {
  if (magnitude.rows() < 2) throw std::invalid_argument("mel_spectrogram_from_magnitude: fewer than 2 bins");
  // Inverts rows = n_fft / 2 + 1: 1025 rows mean n_fft = 2048. An odd n_fft has the same row count
  // as the even one below it and cannot be told apart.
  const auto n_fft = static_cast<int>(2 * (magnitude.rows() - 1));
  const std::vector<SparseFilter> filters = sparse_filters(mel_filter_bank(sample_rate, n_fft, mel));
  Eigen::MatrixXf out(mel.n_mels, magnitude.cols());
  const auto frames = static_cast<std::size_t>(magnitude.cols());
  run_in_parts(frames, kFramesPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
    // Each part has its own scratch frame and writes only its own columns of out, so the parts
    // need no lock.
    std::vector<float> power(static_cast<std::size_t>(magnitude.rows()));
    for (std::size_t t = begin; t < end; ++t) {
      const float* column = magnitude.col(static_cast<Eigen::Index>(t)).data();
      for (std::size_t k = 0; k < power.size(); ++k) power[k] = column[k] * column[k];
      filter_spectrum(filters, power.data(), out.col(static_cast<Eigen::Index>(t)).data());
    }
  });
  return out;
}

Eigen::MatrixXf mel_spectrogram(std::span<const float> y, double sample_rate, const StftParams& stft,
                                const MelParams& mel) {
  const std::vector<SparseFilter> filters = sparse_filters(mel_filter_bank(sample_rate, stft.n_fft, mel));
  Eigen::MatrixXf out(mel.n_mels, static_cast<Eigen::Index>(stft_frame_count(y.size(), stft)));
  for_each_power_frame(y, stft, [&](std::size_t t, std::span<const float> power) {
    filter_spectrum(filters, power.data(), out.col(static_cast<Eigen::Index>(t)).data());
  });
  return out;
}

namespace {

// No part of the decibel conversion holds fewer values.
constexpr std::size_t kValuesPerPart = 1 << 15;

// 10 log10(max(amin, power)) - ref_db in place over [begin, end); returns the
// largest level written (minus infinity for none).
float levels_in_place(float* values, std::size_t begin, std::size_t end, float amin, double ref_db) {
  float largest = -std::numeric_limits<float>::infinity();
  // With a reference of 0 dB, as for the default ref of 1, the work stays in single precision;
  // otherwise the subtraction is done in double and rounded once.
  if (ref_db == 0.0) {
    for (std::size_t i = begin; i < end; ++i) {
      const float level = 10.0F * std::log10(std::max(amin, values[i]));
      values[i] = level;
      largest = std::max(largest, level);
    }
    return largest;
  }
  for (std::size_t i = begin; i < end; ++i) {
    const auto level = static_cast<float>(10.0F * std::log10(std::max(amin, values[i])) - ref_db);
    values[i] = level;
    largest = std::max(largest, level);
  }
  return largest;
}

// values[i] = max(values[i], floor) over [begin, end).
void raise_to_floor(float* values, std::size_t begin, std::size_t end, float floor) {
  std::size_t i = begin;
  // Whole blocks pass through a local array in loops of fixed length, which suit vector
  // instructions; the loop after this one handles the remaining values, fewer than kBlock.
  for (; i + detail::kBlock <= end; i += detail::kBlock) {
    float block[detail::kBlock];
    for (std::size_t j = 0; j < detail::kBlock; ++j) block[j] = std::max(values[i + j], floor);
    for (std::size_t j = 0; j < detail::kBlock; ++j) values[i + j] = block[j];
  }
  for (; i < end; ++i) values[i] = std::max(values[i], floor);
}

double reference_db(const DbParams& params) {
  // A negative ref counts by its magnitude, and amin keeps the logarithm finite for a ref of 0:
  // the default 1e-10 then gives -100 dB.
  return 10.0 * std::log10(std::max(params.amin, std::abs(params.ref)));
}

}  // namespace

float detail::db_levels_in_place(std::span<float> values, const DbParams& params) {
  return levels_in_place(values.data(), 0, values.size(), static_cast<float>(params.amin),
                         reference_db(params));
}

void detail::raise_to_db_floor(Eigen::MatrixXf& db, float largest, const DbParams& params) {
  // Without top_db the levels stay as they are. Otherwise largest must cover the whole matrix: a
  // peak of -3 dB with top_db 80 puts the floor at -83 dB.
  if (!params.top_db || db.size() == 0) return;
  const float floor = largest - static_cast<float>(*params.top_db);
  run_in_parts(
      static_cast<std::size_t>(db.size()), kValuesPerPart,
      [&](std::size_t, std::size_t begin, std::size_t end) { raise_to_floor(db.data(), begin, end, floor); });
}

Eigen::MatrixXf power_to_db(Eigen::MatrixXf power, const DbParams& params) {
  // A positive amin keeps the logarithm away from zero and negative powers.
  if (params.amin <= 0) throw std::invalid_argument("power_to_db: amin must be positive");
  if (params.top_db && *params.top_db < 0)
    throw std::invalid_argument("power_to_db: top_db must be non-negative");
  const auto amin = static_cast<float>(params.amin);
  const double ref_db = reference_db(params);
  // In place: the power matrix becomes the dB matrix. Each part keeps its own
  // largest level; the floor is the largest of them less top_db.
  float* db = power.data();
  const auto n = static_cast<std::size_t>(power.size());
  // The number of parts is settled before the run, so that each part has a slot of its own in
  // largest.
  const std::size_t parts = part_count(n, kValuesPerPart);
  std::vector<float> largest(parts, -std::numeric_limits<float>::infinity());
  run_in_fixed_parts(n, parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
    largest[part] = levels_in_place(db, begin, end, amin, ref_db);
  });
  // Runs only after all parts have reported, since a part on its own knows just its local peak.
  detail::raise_to_db_floor(power, *std::max_element(largest.begin(), largest.end()), params);
  return power;
}

}  // namespace kestrun::dsp

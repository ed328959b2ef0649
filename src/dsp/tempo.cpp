#include "dsp/tempo.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "dsp/block_loops.h"
#include "dsp/fft.h"
#include "dsp/parallel_parts.h"
#include "dsp/stft.h"

namespace kestrun::dsp {

std::vector<double> tempo_frequencies(int n_lags, double sample_rate, int hop_length) {
  std::vector<double> bpm(static_cast<std::size_t>(std::max(n_lags, 0)));
  if (bpm.empty()) return bpm;
  bpm[0] = std::numeric_limits<double>::infinity();
  for (std::size_t lag = 1; lag < bpm.size(); ++lag) {
    bpm[lag] = 60.0 * sample_rate / (hop_length * static_cast<double>(lag));
  }
  return bpm;
}

int tempogram_window(double ac_size_s, double sample_rate, int hop_length) {
  // Seconds to whole samples, then to whole frames, both truncated.
  const auto samples = static_cast<long long>(ac_size_s * sample_rate);
  return static_cast<int>(samples / hop_length);
}

namespace {

// The envelope with `pad` values on each side that ramp linearly from zero to
// the first and last values, as single precision.
std::vector<double> ramp_padded(std::span<const float> envelope, std::size_t pad) {
  std::vector<double> padded(envelope.size() + 2 * pad, 0.0);
  // Ramp steps in single precision, like the envelope itself.
  const float first_step = envelope.front() / static_cast<float>(pad);
  const float last_step = envelope.back() / static_cast<float>(pad);
  for (std::size_t k = 0; k < pad; ++k) {
    padded[k] = static_cast<float>(k) * first_step;
    padded[padded.size() - 1 - k] = static_cast<float>(k) * last_step;
  }
  std::copy(envelope.begin(), envelope.end(), padded.begin() + static_cast<std::ptrdiff_t>(pad));
  return padded;
}

// Smallest 2^a or 3 * 2^a >= n: transform sizes that FFTW handles fastest.
int fast_fft_size(int n) {
  int power_of_two = 1;
  while (power_of_two < n) power_of_two *= 2;
  const int three_times = 3 * (power_of_two / 4);
  return three_times >= n ? three_times : power_of_two;
}

// No part holds fewer lags (each a pass over all bins).
constexpr std::size_t kLagsPerPart = 128;

// First `lags` values of the inverse real DFT of size n of a real, even
// spectrum given by its n / 2 + 1 bins, divided by `count`; the lags split
// among threads.
std::vector<double> inverse_even_transform(const std::vector<double>& bins, int n, std::size_t lags,
                                           std::size_t count) {
  const auto size = static_cast<std::size_t>(n);
  std::vector<double> cosine(size);
  for (std::size_t j = 0; j < size; ++j)
    cosine[j] = std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / n);
  std::vector<double> out(lags);
  run_in_parts(lags, kLagsPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t lag = begin; lag < end; ++lag) {
      double acc = bins[0];
      std::size_t phase = 0;  // f * lag modulo n, stepped without a division
      const std::size_t step = lag % size;
      for (std::size_t f = 1; f < bins.size(); ++f) {
        phase += step;
        if (phase >= size) phase -= size;
        const double weight = 2 * f == size ? 1.0 : 2.0;  // the Nyquist bin appears once
        acc += weight * bins[f] * cosine[phase];
      }
      out[lag] = acc / n / static_cast<double>(count);
    }
  });
  return out;
}

}  // namespace

std::vector<double> mean_tempogram(std::span<const float> onset_envelope, int window, int frame_step) {
  if (window < 1) throw std::invalid_argument("mean_tempogram: window must be positive");
  if (frame_step < 1) throw std::invalid_argument("mean_tempogram: frame step must be positive");
  if (onset_envelope.empty()) return std::vector<double>(static_cast<std::size_t>(window), 0.0);
  const auto width = static_cast<std::size_t>(window);
  const std::vector<double> padded = ramp_padded(onset_envelope, width / 2);
  const std::vector<double> hann = hann_window(window);
  // Zero padding to at least 2 window - 1 keeps the circular correlation linear.
  const int fft_size = fast_fft_size(2 * window - 1);
  const auto bins = static_cast<std::size_t>(fft_size) / 2 + 1;
  // Linearity: the mean of the normalised autocorrelations is the inverse
  // transform of the mean of the normalised power spectra. Each half of the
  // frames sums into its own total; the two totals are added in a fixed order.
  // Two halves on any machine: their totals are what the result is made of.
  std::vector<double> half_sums[2] = {std::vector<double>(bins, 0.0), std::vector<double>(bins, 0.0)};
  run_in_fixed_parts(onset_envelope.size(), 2, [&](std::size_t half, std::size_t begin, std::size_t end) {
    std::vector<double>& sum = half_sums[half];
    RealFft forward(fft_size);
    std::fill(forward.input().begin(), forward.input().end(), 0.0);
    double* frame = forward.input().data();
    const auto spectrum = reinterpret_cast<const double*>(forward.output().data());
    const auto step = static_cast<std::size_t>(frame_step);
    for (std::size_t t = (begin + step - 1) / step * step; t < end; t += step) {
      detail::multiply_blocks(hann.data(), padded.data() + t, frame, width);
      // The lag-0 autocorrelation, the largest of the frame.
      const double energy = detail::sum_of_squares(frame, width);
      if (!(energy >= std::numeric_limits<double>::min())) continue;
      forward.execute();
      detail::accumulate_squared_magnitudes(spectrum, 1.0 / energy, sum.data(), sum.size());
    }
  });
  std::vector<double> power_sum(bins);
  for (std::size_t k = 0; k < bins; ++k) power_sum[k] = half_sums[0][k] + half_sums[1][k];
  const std::size_t frames = (onset_envelope.size() + static_cast<std::size_t>(frame_step) - 1) /
                             static_cast<std::size_t>(frame_step);
  return inverse_even_transform(power_sum, fft_size, width, frames);
}

namespace {

// Offset of the vertex of the parabola through (-1, left), (0, centre),
// (1, right) from the centre, within half a step; 0 when the centre is not a peak.
double parabola_vertex(double left, double centre, double right) {
  const double curvature = left - 2.0 * centre + right;
  if (!(curvature < 0.0)) return 0.0;
  return std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
}

}  // namespace

double estimate_tempo(std::span<const float> onset_envelope, double sample_rate, const TempoParams& params) {
  if (params.start_bpm <= 0) throw std::invalid_argument("estimate_tempo: start_bpm must be positive");
  const int window = tempogram_window(params.ac_size_s, sample_rate, params.hop_length);
  return tempo_of_tempogram(mean_tempogram(onset_envelope, window, params.frame_step), sample_rate, params);
}

double tempo_of_tempogram(const std::vector<double>& tempogram, double sample_rate,
                          const TempoParams& params) {
  if (params.start_bpm <= 0) throw std::invalid_argument("tempo_of_tempogram: start_bpm must be positive");
  if (tempogram.empty()) throw std::invalid_argument("tempo_of_tempogram: the tempogram has no lags");
  const std::vector<double> bpm =
      tempo_frequencies(static_cast<int>(tempogram.size()), sample_rate, params.hop_length);
  std::size_t first_allowed = 0;
  if (params.max_tempo_bpm) {
    const auto below =
        std::find_if(bpm.begin(), bpm.end(), [&](double b) { return b < *params.max_tempo_bpm; });
    first_allowed = below == bpm.end() ? 0 : static_cast<std::size_t>(below - bpm.begin());
  }
  const auto weighted = [&](std::size_t lag) {
    const double z = (std::log2(bpm[lag]) - std::log2(params.start_bpm)) / params.std_bpm;
    return std::log1p(1e6 * tempogram[lag]) + -0.5 * (z * z);
  };
  std::size_t best = 0;
  double best_score = -std::numeric_limits<double>::infinity();
  for (std::size_t lag = std::max<std::size_t>(first_allowed, 1); lag < bpm.size(); ++lag) {
    const double score = weighted(lag);
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  if (!params.sub_frame || best < 2 || best + 1 >= bpm.size()) return bpm[best];
  const double lag =
      static_cast<double>(best) + parabola_vertex(weighted(best - 1), best_score, weighted(best + 1));
  return 60.0 * sample_rate / (params.hop_length * lag);
}

}  // namespace kestrun::dsp

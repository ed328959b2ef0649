#include "dsp/cqt.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <string>

#include "dsp/fft.h"
#include "dsp/parallel_parts.h"
#include "dsp/stft.h"

namespace kestrun::dsp {

namespace {

// Equivalent noise bandwidth of the Hann window, in bins: with it, how far
// above its centre frequency a filter's main lobe reaches.
constexpr double kHannBandwidth = 1.50018310546875;

// The half-band filter: odd taps out to +-27 around the centre, Kaiser
// window with beta 12.27 (about 120 dB of stopband attenuation).
constexpr int kHalfBandReach = 27;
constexpr double kKaiserBeta = 12.27;

// Outputs of the half-band filter computed together (a shape the compiler
// vectorises).
constexpr std::ptrdiff_t kBlock = 8;

// No part of an octave's frames holds fewer than this many.
constexpr std::size_t kFramesPerPart = 128;

// Taps h[1], h[3], ..., h[27] of the half-band filter; h[-n] = h[n], h[0] is
// 1/2 and the other even taps are zero. Scaled so that the gain at 0 Hz is 1.
const std::vector<double>& half_band_taps() {
  static const std::vector<double> taps = [] {
    std::vector<double> odd;
    const double i0_beta = std::cyl_bessel_i(0.0, kKaiserBeta);
    double sum = 0.0;
    for (int n = 1; n <= kHalfBandReach; n += 2) {
      const double x = static_cast<double>(n) / kHalfBandReach;
      const double window = std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(1.0 - x * x)) / i0_beta;
      const double half_n = std::numbers::pi * n / 2;
      odd.push_back(0.5 * std::sin(half_n) / half_n * window);
      sum += odd.back();
    }
    for (double& tap : odd) tap *= 0.25 / sum;  // both sides together: 1/2
    return odd;
  }();
  return taps;
}

// How much wider than its neighbours' spacing each filter is: from the
// local number of bins per octave around each frequency.
std::vector<double> relative_bandwidths(const std::vector<double>& freqs, int bins_per_octave) {
  const std::size_t n = freqs.size();
  auto alpha_of = [](double bins_per_octave_here) {
    const double r2 = std::pow(2.0, 2.0 / bins_per_octave_here);
    return (r2 - 1.0) / (r2 + 1.0);
  };
  if (n == 1) return {alpha_of(bins_per_octave)};
  std::vector<double> logf(n);
  for (std::size_t k = 0; k < n; ++k) logf[k] = std::log2(freqs[k]);
  std::vector<double> alpha(n);
  alpha[0] = alpha_of(1.0 / (logf[1] - logf[0]));
  alpha[n - 1] = alpha_of(1.0 / (logf[n - 1] - logf[n - 2]));
  for (std::size_t k = 1; k + 1 < n; ++k) alpha[k] = alpha_of(2.0 / (logf[k + 1] - logf[k - 1]));
  return alpha;
}

int factors_of_two(int x) {
  int count = 0;
  while (x > 0 && x % 2 == 0) {
    x /= 2;
    ++count;
  }
  return count;
}

// Halvings of the rate before the first octave: as many as leave the highest
// filter well below the Nyquist frequency and the hop divisible for every
// later octave.
int early_halvings(double nyquist, double cutoff, int hop_length, int n_octaves) {
  const int by_bandwidth = std::max(0, static_cast<int>(std::ceil(std::log2(nyquist / cutoff))) - 2);
  const int by_hop = std::max(0, factors_of_two(hop_length) - n_octaves + 1);
  return std::min(by_bandwidth, by_hop);
}

// Two doubles that the compiler keeps in one vector register: a complex
// value's real and imaginary parts side by side, as FFTW writes them.
using DoublePair = double __attribute__((vector_size(16)));

// One filter's spectrum, kept only where it holds most of its mass:
// K[first_bin + j] = re + i im, stored as the pairs (re, re) and (-im, im)
// that multiply a spectrum value (x, y) into (re x - im y, re y + im x) with
// one product of pairs each.
struct SparseKernel {
  std::size_t first_bin = 0;
  std::vector<DoublePair> real_pairs;
  std::vector<DoublePair> imaginary_pairs;
};

// The filters of one octave at one sample rate, in the spectrum of frames of
// n_fft samples.
struct OctaveKernels {
  int n_fft = 0;
  std::vector<SparseKernel> kernels;
};

// Drops the weakest bins of a spectrum that together hold no more than
// `sparsity` of the sum of all magnitudes.
SparseKernel sparsify(const std::vector<std::complex<double>>& spectrum, double sparsity) {
  std::vector<double> mags(spectrum.size());
  double total = 0.0;
  for (std::size_t j = 0; j < spectrum.size(); ++j) {
    mags[j] = std::abs(spectrum[j]);
    total += mags[j];
  }
  std::vector<double> sorted = mags;
  std::sort(sorted.begin(), sorted.end());
  double threshold = sorted.front();
  double cumulative = 0.0;
  for (double m : sorted) {
    cumulative += m / total;
    if (cumulative >= sparsity) {
      threshold = m;
      break;
    }
  }
  std::size_t first = spectrum.size();
  std::size_t last = 0;
  for (std::size_t j = 0; j < spectrum.size(); ++j) {
    if (mags[j] >= threshold) {
      first = std::min(first, j);
      last = j;
    }
  }
  SparseKernel kernel;
  if (first > last) return kernel;
  kernel.first_bin = first;
  for (std::size_t j = first; j <= last; ++j) {
    const bool kept = mags[j] >= threshold;
    const double re = kept ? spectrum[j].real() : 0.0;
    const double im = kept ? spectrum[j].imag() : 0.0;
    kernel.real_pairs.push_back(DoublePair{re, re});
    kernel.imaginary_pairs.push_back(DoublePair{-im, im});
  }
  return kernel;
}

// Kernels for filters at `freqs` (with relative bandwidths `alpha`) at
// `sample_rate`, each multiplied by `gain`. A filter of length L is a
// Hann-windowed complex sinusoid of L samples scaled to unit sum of
// magnitudes, times L / n_fft, centred in a frame of n_fft samples (the next
// power of two above the longest filter).
OctaveKernels octave_kernels(std::span<const double> freqs, std::span<const double> alpha, double sample_rate,
                             double filter_scale, double sparsity, double gain) {
  std::vector<double> lengths(freqs.size());
  for (std::size_t k = 0; k < freqs.size(); ++k)
    lengths[k] = filter_scale / alpha[k] * sample_rate / freqs[k];
  const double longest = *std::max_element(lengths.begin(), lengths.end());
  OctaveKernels octave;
  octave.n_fft = static_cast<int>(std::pow(2.0, std::ceil(std::log2(longest))));
  RealFft real_part(octave.n_fft);
  RealFft imaginary_part(octave.n_fft);
  std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(real_part.bins()));
  for (std::size_t k = 0; k < freqs.size(); ++k) {
    // Samples -L/2 (rounded down) up to L/2 (rounded down, excluded).
    const double first = std::floor(-lengths[k] / 2);
    const int count = static_cast<int>(std::floor(lengths[k] / 2) - first);
    if (count < 2) throw std::invalid_argument("cqt: filters shorter than two samples; raise filter_scale");
    const std::vector<double> window = hann_window(count);
    std::vector<std::complex<double>> filter(static_cast<std::size_t>(count));
    double magnitude_sum = 0.0;
    for (int i = 0; i < count; ++i) {
      const double phase = (first + i) * 2 * std::numbers::pi * freqs[k] / sample_rate;
      const auto at = static_cast<std::size_t>(i);
      filter[at] = window[at] * std::complex<double>(std::cos(phase), std::sin(phase));
      magnitude_sum += std::abs(filter[at]);
    }
    const double scale = gain * lengths[k] / octave.n_fft / magnitude_sum;
    auto re = real_part.input();
    auto im = imaginary_part.input();
    std::fill(re.begin(), re.end(), 0.0);
    std::fill(im.begin(), im.end(), 0.0);
    const auto offset = static_cast<std::size_t>((octave.n_fft - count) / 2);
    for (std::size_t i = 0; i < filter.size(); ++i) {
      re[offset + i] = filter[i].real() * scale;
      im[offset + i] = filter[i].imag() * scale;
    }
    real_part.execute();
    imaginary_part.execute();
    // The transform of a complex sequence from those of its two real parts.
    const auto fr = real_part.output();
    const auto fi = imaginary_part.output();
    for (std::size_t j = 0; j < spectrum.size(); ++j)
      spectrum[j] = fr[j] + std::complex<double>(0.0, 1.0) * fi[j];
    octave.kernels.push_back(sparsify(spectrum, sparsity));
  }
  return octave;
}

// Frames [begin, end) of `y` (frame t centred on sample t * hop, zeros
// outside the signal) through the octave's kernels: |response| times
// `row_scale`, written to rows first_row onwards of `out`.
void octave_response(std::span<const float> y, int hop, const OctaveKernels& octave,
                     std::span<const double> row_scale, Eigen::Index first_row, std::size_t begin,
                     std::size_t end, Eigen::MatrixXf& out) {
  RealFft fft(octave.n_fft);
  const auto n_fft = static_cast<std::ptrdiff_t>(octave.n_fft);
  const auto size = static_cast<std::ptrdiff_t>(y.size());
  for (std::size_t t = begin; t < end; ++t) {
    const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(t) * hop - n_fft / 2;
    const std::ptrdiff_t lo = std::clamp<std::ptrdiff_t>(-start, 0, n_fft);
    const std::ptrdiff_t hi = std::clamp<std::ptrdiff_t>(size - start, lo, n_fft);
    auto frame = fft.input();
    std::fill(frame.begin(), frame.begin() + lo, 0.0);
    std::copy(y.begin() + (start + lo), y.begin() + (start + hi), frame.begin() + lo);
    std::fill(frame.begin() + hi, frame.end(), 0.0);
    fft.execute();
    const std::complex<double>* spectrum = fft.output().data();
    for (std::size_t k = 0; k < octave.kernels.size(); ++k) {
      const SparseKernel& kernel = octave.kernels[k];
      const std::complex<double>* x = spectrum + kernel.first_bin;
      // Both parts of the sum at once, each in the order of a scalar sum
      // over the bins: (re, im) += (re_j, re_j) (x, y) + (-im_j, im_j) (y, x).
      DoublePair sum{0.0, 0.0};
      for (std::size_t j = 0; j < kernel.real_pairs.size(); ++j) {
        const DoublePair value{x[j].real(), x[j].imag()};
        const DoublePair swapped{x[j].imag(), x[j].real()};
        sum += kernel.real_pairs[j] * value + kernel.imaginary_pairs[j] * swapped;
      }
      const double re = sum[0];
      const double im = sum[1];
      out(first_row + static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(t)) =
          static_cast<float>(std::sqrt(re * re + im * im) * row_scale[k]);
    }
  }
}

// Frames of the transform: the fewest that any octave has, each octave
// having 1 + n / hop frames of its signal of n samples.
std::size_t frame_count(std::size_t length, int hop, int n_octaves) {
  std::size_t frames = 1 + length / static_cast<std::size_t>(hop);
  for (int i = 1; i < n_octaves && hop % 2 == 0; ++i) {
    length = (length + 1) / 2;
    hop /= 2;
    frames = std::min(frames, 1 + length / static_cast<std::size_t>(hop));
  }
  return frames;
}

void check(double sample_rate, const CqtParams& params) {
  if (!(sample_rate > 0)) throw std::invalid_argument("cqt: the sample rate must be positive");
  if (params.hop_length < 1) throw std::invalid_argument("cqt: hop_length must be positive");
  if (params.n_bins < 1 || params.bins_per_octave < 1) {
    throw std::invalid_argument("cqt: n_bins and bins_per_octave must be positive");
  }
  if (!(params.filter_scale > 0)) throw std::invalid_argument("cqt: filter_scale must be positive");
  if (!(params.sparsity >= 0 && params.sparsity < 1))
    throw std::invalid_argument("cqt: sparsity must be in [0, 1)");
  if (params.fmin_hz && !(*params.fmin_hz > 0)) throw std::invalid_argument("cqt: fmin must be positive");
}

}  // namespace

double c1_hz() { return 440.0 * std::pow(2.0, (24 - 69.0) / 12.0); }

std::vector<double> cqt_frequencies(int n_bins, double fmin_hz, int bins_per_octave, double tuning) {
  const double fmin = fmin_hz * std::pow(2.0, tuning / bins_per_octave);
  std::vector<double> freqs(static_cast<std::size_t>(std::max(n_bins, 0)));
  for (int b = 0; b < n_bins; ++b) {
    const int octave = b / bins_per_octave;
    const int step = b % bins_per_octave;
    freqs[static_cast<std::size_t>(b)] =
        std::pow(2.0, octave) * std::pow(2.0, static_cast<double>(step) / bins_per_octave) * fmin;
  }
  return freqs;
}

std::vector<float> detail::halve_sample_rate(std::span<const float> y) {
  const std::vector<double>& taps = half_band_taps();
  const auto reach = static_cast<std::ptrdiff_t>(taps.size());  // odd taps on each side
  const auto n = static_cast<std::ptrdiff_t>(y.size());
  // out[m] = y[2m] / 2 + sum_j taps[j] (y[2m - 2j - 1] + y[2m + 2j + 1]): over
  // the odd samples o[k] = y[2k + 1], taps[j] (o[m - 1 - j] + o[m + j]).
  // Outputs are made a chunk at a time from the chunk's odd samples (and
  // `reach` more on each side) in double precision, zero outside the signal.
  // The chunks are shared among threads, at least 4 of them (about 0.75 s
  // of output at 22050 Hz) to a part.
  constexpr std::ptrdiff_t kChunk = 4096;
  constexpr std::size_t kChunksPerPart = 4;
  std::vector<float> out((y.size() + 1) / 2);
  const auto chunks =
      static_cast<std::size_t>((static_cast<std::ptrdiff_t>(out.size()) + kChunk - 1) / kChunk);
  run_in_parts(chunks, kChunksPerPart, [&](std::size_t, std::size_t first_chunk, std::size_t end_chunk) {
    std::vector<double> odd(static_cast<std::size_t>(kChunk + 2 * reach));
    const std::ptrdiff_t end =
        std::min(static_cast<std::ptrdiff_t>(end_chunk) * kChunk, static_cast<std::ptrdiff_t>(out.size()));
    for (auto first = static_cast<std::ptrdiff_t>(first_chunk) * kChunk; first < end; first += kChunk) {
      const std::ptrdiff_t count = std::min(kChunk, end - first);
      for (std::ptrdiff_t i = 0; i < count + 2 * reach; ++i) {
        const std::ptrdiff_t sample = 2 * (first - reach + i) + 1;
        odd[static_cast<std::size_t>(i)] =
            sample >= 0 && sample < n ? y[static_cast<std::size_t>(sample)] : 0.0;
      }
      const double* o = odd.data() + reach;  // o[k] is the odd sample after output first + k
      float* to = out.data() + first;
      const float* even = y.data() + 2 * first;
      std::ptrdiff_t m = 0;
      for (; m + kBlock <= count; m += kBlock) {
        double sum[kBlock];
        for (std::ptrdiff_t b = 0; b < kBlock; ++b) sum[b] = 0.5 * static_cast<double>(even[2 * (m + b)]);
        for (std::ptrdiff_t j = 0; j < reach; ++j) {
          const double tap = taps[static_cast<std::size_t>(j)];
          for (std::ptrdiff_t b = 0; b < kBlock; ++b) sum[b] += tap * (o[m + b - 1 - j] + o[m + b + j]);
        }
        for (std::ptrdiff_t b = 0; b < kBlock; ++b) to[m + b] = static_cast<float>(sum[b]);
      }
      for (; m < count; ++m) {
        double sum = 0.5 * static_cast<double>(even[2 * m]);
        for (std::ptrdiff_t j = 0; j < reach; ++j)
          sum += taps[static_cast<std::size_t>(j)] * (o[m - 1 - j] + o[m + j]);
        to[m] = static_cast<float>(sum);
      }
    }
  });
  return out;
}

Eigen::MatrixXf cqt_magnitude(std::span<const float> y, double sample_rate, const CqtParams& params) {
  check(sample_rate, params);
  const int bins_per_octave = params.bins_per_octave;
  const std::vector<double> freqs =
      cqt_frequencies(params.n_bins, params.fmin_hz.value_or(c1_hz()), bins_per_octave, params.tuning);
  const std::vector<double> alpha = relative_bandwidths(freqs, bins_per_octave);

  double cutoff = 0.0;
  for (std::size_t k = 0; k < freqs.size(); ++k) {
    cutoff = std::max(cutoff, freqs[k] * (1 + 0.5 * kHannBandwidth * alpha[k] / params.filter_scale));
  }
  const double nyquist = sample_rate / 2;
  if (cutoff > nyquist) {
    throw std::invalid_argument("cqt: the highest filter reaches " + std::to_string(cutoff) +
                                " Hz, above the Nyquist frequency of " + std::to_string(nyquist) +
                                " Hz; ask for fewer bins or a lower fmin");
  }

  const int n_octaves = (params.n_bins + bins_per_octave - 1) / bins_per_octave;
  const int n_filters = std::min(bins_per_octave, params.n_bins);
  const int early = early_halvings(nyquist, cutoff, params.hop_length, n_octaves);
  if (early > 0 && y.size() < (std::size_t{1} << early)) {
    throw std::invalid_argument("cqt: a signal of " + std::to_string(y.size()) +
                                " samples is too short for " + std::to_string(n_octaves) + " octaves");
  }

  // The signal and hop of each octave; the first octave's signal may be the
  // input itself.
  std::vector<float> owned;
  std::span<const float> signal = y;
  double rate = sample_rate;
  int hop = params.hop_length;
  for (int e = 0; e < early; ++e) {
    owned = detail::halve_sample_rate(signal);
    signal = owned;
    rate /= 2;
    hop /= 2;
  }
  const double early_rate = rate;

  const std::size_t frames = frame_count(signal.size(), hop, n_octaves);

  // Each bin divided by the square root of its filter length at the rate
  // after the early halvings.
  std::vector<double> row_scale(freqs.size());
  for (std::size_t k = 0; k < freqs.size(); ++k) {
    row_scale[k] = 1.0 / std::sqrt(params.filter_scale / alpha[k] * early_rate / freqs[k]);
  }

  Eigen::MatrixXf out(params.n_bins, static_cast<Eigen::Index>(frames));
  for (int i = 0; i < n_octaves; ++i) {
    const int end_bin = params.n_bins - n_filters * i;
    const int first_bin = std::max(0, params.n_bins - n_filters * (i + 1));
    const auto bins = static_cast<std::size_t>(end_bin - first_bin);
    const auto first = static_cast<std::size_t>(first_bin);
    // librosa's scale: each halving before this octave doubles the response
    // (sqrt(2) on the signal, sqrt(2) on the kernels), each early halving
    // multiplies it by sqrt(2) (on the signal only).
    const double gain = std::sqrt(sample_rate / early_rate) * (early_rate / rate);
    const OctaveKernels octave =
        octave_kernels(std::span(freqs).subspan(first, bins), std::span(alpha).subspan(first, bins), rate,
                       params.filter_scale, params.sparsity, gain);
    const std::span<const double> scale = std::span(row_scale).subspan(first, bins);
    run_in_parts(frames, kFramesPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
      if (begin < end) octave_response(signal, hop, octave, scale, first_bin, begin, end, out);
    });
    if (i + 1 < n_octaves && hop % 2 == 0) {
      owned = detail::halve_sample_rate(signal);
      signal = owned;
      rate /= 2;
      hop /= 2;
    }
  }
  return out;
}

}  // namespace kestrun::dsp

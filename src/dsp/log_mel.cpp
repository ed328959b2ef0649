/*
 * Turns a signal into log-compressed mel magnitudes, n_mels values per frame with one frame per
 * hop. The filter bank, the non-zero span of each filter and the window are built once; the frames
 * then share them read-only while they go through window, real FFT, magnitude, filter sums and
 * log1p. Frames are centred by reflecting the signal at both ends. Precision is part of the
 * result: tables and magnitudes are rounded to float at set points, while the transform and the
 * sums run in double.
 */
#include "dsp/log_mel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "dsp/fft.h"
#include "dsp/mel.h"
#include "dsp/parallel_parts.h"

namespace kestrun::dsp {

namespace {

// n evenly spaced values from start to end in single precision, the first
// half counted up from the start and the second down from the end.
std::vector<float> linspace_f32(float start, float end, int n) {
  std::vector<float> values(static_cast<std::size_t>(n));
  if (n == 1) values[0] = start;
  if (n <= 1) return values;
  const float step = (end - start) / static_cast<float>(n - 1);
  // Counting the second half down from the end makes the last value exactly `end`, free of
  // accumulated step error. For n = 5, values 0 and 1 come from the start and 2 to 4 from the end.
  const int halfway = n / 2;
  for (int i = 0; i < n; ++i) {
    values[static_cast<std::size_t>(i)] =
        i < halfway ? start + step * static_cast<float>(i) : end - step * static_cast<float>(n - i - 1);
  }
  return values;
}

// Slaney mel to Hz, in single precision.
float mel_to_hz_f32(float mel) {
  const auto linear_hz_per_mel = static_cast<float>(200.0 / 3.0);
  const double log_start_mel = 1000.0 / (200.0 / 3.0);
  // The scale is linear up to mel 15 (1000 Hz) and logarithmic above, where 27 mels multiply the
  // frequency by 6.4: mel 42 gives 6400 Hz.
  if (static_cast<double>(mel) >= log_start_mel) {
    const auto log_step = static_cast<float>(std::log(6.4) / 27.0);
    const float exponent = log_step * (mel - static_cast<float>(log_start_mel));
    return 1000.0F * static_cast<float>(std::exp(static_cast<double>(exponent)));
  }
  return linear_hz_per_mel * mel;
}

// Periodic Hann window in single precision: 0.5 - 0.5 cos(2 pi n / N).
std::vector<float> hann_f32(int length) {
  const auto step = static_cast<float>(2.0 * std::numbers::pi / length);
  std::vector<float> window(static_cast<std::size_t>(length));
  for (int n = 0; n < length; ++n) {
    // The angle is rounded to float before the cosine and the cosine again after it; dropping
    // either cast changes the low bits of the window.
    const float c = static_cast<float>(std::cos(static_cast<double>(static_cast<float>(n) * step)));
    window[static_cast<std::size_t>(n)] = c * -0.5F + 0.5F;
  }
  return window;
}

// The negated comparison also rejects a NaN frequency limit, which `fmax_hz <= fmin_hz` would let
// through.
void check(const LogMelParams& p) {
  if (p.n_fft < 2 || p.hop_length < 1 || p.n_mels < 1 || p.sample_rate < 1 || !(p.fmax_hz > p.fmin_hz)) {
    throw std::invalid_argument("log_mel_spectrogram: bad parameters");
  }
}

}  // namespace

std::vector<float> torch_mel_filter_bank(const LogMelParams& p) {
  check(p);
  const int bins = p.n_fft / 2 + 1;
  const int nyquist_hz = p.sample_rate / 2;  // whole hertz, as the reference front end has it
  const std::vector<float> bin_hz = linspace_f32(0.0F, static_cast<float>(nyquist_hz), bins);
  // Filter m uses points m, m + 1 and m + 2 as its lower edge, peak and upper edge, hence n_mels +
  // 2 points for n_mels overlapping triangles.
  std::vector<float> points = linspace_f32(static_cast<float>(hz_to_mel(p.fmin_hz)),
                                           static_cast<float>(hz_to_mel(p.fmax_hz)), p.n_mels + 2);
  for (float& point : points) point = mel_to_hz_f32(point);
  std::vector<float> bank(static_cast<std::size_t>(p.n_mels) * static_cast<std::size_t>(bins));
  for (int m = 0; m < p.n_mels; ++m) {
    const auto j = static_cast<std::size_t>(m);
    const float lower_width = points[j + 1] - points[j];
    const float upper_width = points[j + 2] - points[j + 1];
    for (int k = 0; k < bins; ++k) {
      const float hz = bin_hz[static_cast<std::size_t>(k)];
      const float down = -(points[j] - hz) / lower_width;
      const float up = (points[j + 2] - hz) / upper_width;
      // The smaller slope forms the triangle, and the clamp removes the negative values outside
      // it. With points 100, 200 and 400 Hz, a bin at 300 Hz has slopes 2 and 0.5 and gets 0.5.
      // The peak is 1 whatever the width.
      bank[j * static_cast<std::size_t>(bins) + static_cast<std::size_t>(k)] =
          std::max(0.0F, std::min(down, up));
    }
  }
  return bank;
}

// A remainder shorter than a hop adds no frame: 1000 samples at hop 160 give 1 + 6 = 7. hop_length
// must be positive, which log_mel_spectrogram checks before calling.
std::size_t log_mel_frame_count(std::size_t n_samples, const LogMelParams& params) {
  return 1 + n_samples / static_cast<std::size_t>(params.hop_length);
}

std::vector<float> log_mel_spectrogram(std::span<const float> y, const LogMelParams& p) {
  check(p);
  const auto pad = static_cast<std::ptrdiff_t>(p.n_fft / 2);
  const auto n = static_cast<std::ptrdiff_t>(y.size());
  // The reflection at the start reads as far as y[pad], so the signal needs at least pad + 1
  // samples.
  if (n <= pad) throw std::invalid_argument("log_mel_spectrogram: signal shorter than half a window");
  const std::size_t frames = log_mel_frame_count(y.size(), p);
  const auto bins = static_cast<std::size_t>(p.n_fft) / 2 + 1;
  const auto mels = static_cast<std::size_t>(p.n_mels);
  const std::vector<float> bank = torch_mel_filter_bank(p);
  // Each filter's non-zero bins, to skip the zeros.
  std::vector<std::pair<std::size_t, std::size_t>> spans(mels, {0, 0});
  for (std::size_t m = 0; m < mels; ++m) {
    const float* row = bank.data() + m * bins;
    // A filter so narrow that no bin falls inside it ends with lo = hi = bins; its sum is then 0
    // and so is its output.
    std::size_t lo = 0;
    while (lo < bins && row[lo] == 0.0F) ++lo;
    std::size_t hi = bins;
    while (hi > lo && row[hi - 1] == 0.0F) --hi;
    spans[m] = {lo, hi};
  }
  const std::vector<float> window = hann_f32(p.n_fft);
  // Sample i of the signal padded by reflection (the edge sample not repeated).
  auto padded = [&](std::ptrdiff_t i) {
    std::ptrdiff_t s = i - pad;
    if (s < 0) s = -s;
    if (s >= n) s = 2 * (n - 1) - s;
    return y[static_cast<std::size_t>(s)];
  };
  // torch.stft's normalisation by the frame length, 1 / sqrt(n_fft).
  const double norm = 1.0 / std::sqrt(static_cast<double>(p.n_fft));

  std::vector<float> out(frames * mels);
  run_in_parts(frames, 64, [&](std::size_t, std::size_t begin, std::size_t end) {
    // The FFT buffers and magnitudes belong to one part, and a part writes only the rows of its
    // own frames in `out`, so parts need no locking.
    RealFft fft(p.n_fft);
    std::vector<float> magnitude(bins);
    for (std::size_t t = begin; t < end; ++t) {
      const auto start = static_cast<std::ptrdiff_t>(t) * p.hop_length;
      const auto input = fft.input();
      // `start` counts from the beginning of the padded signal. With n_fft 400, hop 160 and 1000
      // samples, frames 2 to 5 lie inside and the others go through `padded`.
      if (start >= pad && start - pad + p.n_fft <= n) {
        // Inside the signal: no padding to look up.
        const float* frame = y.data() + (start - pad);
        for (std::size_t k = 0; k < input.size(); ++k) {
          input[k] = static_cast<double>(window[k]) * static_cast<double>(frame[k]);
        }
      } else {
        for (std::size_t k = 0; k < input.size(); ++k) {
          input[k] = static_cast<double>(window[k]) *
                     static_cast<double>(padded(start + static_cast<std::ptrdiff_t>(k)));
        }
      }
      fft.execute();
      const auto spectrum = fft.output();
      for (std::size_t k = 0; k < bins; ++k) magnitude[k] = static_cast<float>(std::abs(spectrum[k]) * norm);
      for (std::size_t m = 0; m < mels; ++m) {
        double sum = 0.0;
        const float* row = bank.data() + m * bins;
        for (std::size_t k = spans[m].first; k < spans[m].second; ++k) {
          sum += static_cast<double>(row[k]) * static_cast<double>(magnitude[k]);
        }
        const float scaled = p.log_multiplier * static_cast<float>(sum);
        // log1p maps a zero sum to 0, so silence needs no floor under the logarithm.
        out[t * mels + m] = static_cast<float>(std::log1p(static_cast<double>(scaled)));
      }
    }
  });
  return out;
}

}  // namespace kestrun::dsp

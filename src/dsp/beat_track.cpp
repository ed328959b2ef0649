#include "dsp/beat_track.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/core/numeric.h"
#include "dsp/block_loops.h"
#include "dsp/float_stats.h"
#include "dsp/parallel_parts.h"

namespace kestrun::dsp {

double frames_to_time(long long frame, double sample_rate, int hop_length) {
  return static_cast<double>(frame * hop_length) / sample_rate;
}

OnsetParams beat_onset_params(const BeatTrackParams& params) {
  OnsetParams onset;
  onset.stft.n_fft = params.n_fft;
  onset.stft.hop_length = params.hop_length;
  onset.mel.n_mels = params.n_mels;
  onset.aggregate = BandAggregate::median;
  return onset;
}

TempoParams beat_tempo_params(const BeatTrackParams& params) {
  return {params.hop_length,          params.start_bpm,     params.std_bpm,
          params.ac_size_s,           params.max_tempo_bpm, params.sub_frame_tempo,
          params.tempogram_frame_step};
}

namespace {

// Frames of the envelope computed together where each frame's sum or search
// is independent of the others': enough partial results in flight to hide the
// latency of each one's additions, in the shape the compiler vectorises
// (block_loops.h).
constexpr std::size_t kWideBlock = 4 * detail::kBlock;

// No part of the smoothing holds fewer envelope frames (about 6 s at hop 512).
constexpr std::size_t kFramesPerPart = 256;

// The envelope divided by its standard deviation, in single precision.
std::vector<double> normalized_onsets(std::span<const float> envelope) {
  const float scale = sample_std(envelope) + std::numeric_limits<float>::min();
  std::vector<double> out(envelope.size());
  std::transform(envelope.begin(), envelope.end(), out.begin(), [&](float x) { return x / scale; });
  return out;
}

// The envelope smoothed by a Gaussian of width fpb / 32 spanning one beat on
// each side (a same-size convolution that, like the reference, leaves out the
// envelope's first value).
std::vector<double> local_score(const std::vector<double>& onsets, double frames_per_beat) {
  const auto fpb = static_cast<long long>(frames_per_beat);
  std::vector<double> window;
  for (long long k = -fpb; k <= fpb; ++k) {
    const double x = (static_cast<double>(k) * 32.0) / frames_per_beat;
    window.push_back(std::exp(-0.5 * (x * x)));
  }
  const auto n = static_cast<long long>(onsets.size());
  const auto size = static_cast<long long>(window.size());
  const long long half = size / 2;
  std::vector<double> score(onsets.size(), 0.0);
  const auto block = static_cast<long long>(kWideBlock);
  // Every frame's sum is its own, so the frames may be split among threads.
  run_in_parts(onsets.size(), kFramesPerPart, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (auto i = static_cast<long long>(begin); i < static_cast<long long>(end);) {
      // Frames whose sums take in the whole window are summed a block at a
      // time, each in the order of the one-frame sum below.
      if (i > half && i + block <= static_cast<long long>(end) && i + block - 1 + half < n) {
        double sums[kWideBlock] = {};
        for (long long k = 0; k < size; ++k) {
          const double weight = window[static_cast<std::size_t>(k)];
          const double* x = onsets.data() + (i + half - k);
          for (std::size_t j = 0; j < kWideBlock; ++j) sums[j] += weight * x[j];
        }
        std::copy(sums, sums + kWideBlock, score.begin() + i);
        i += block;
        continue;
      }
      double sum = 0.0;
      for (long long k = std::max(0LL, i + half - n + 1); k < std::min(i + half, size); ++k) {
        sum += window[static_cast<std::size_t>(k)] * onsets[static_cast<std::size_t>(i + half - k)];
      }
      score[static_cast<std::size_t>(i)] = sum;
      ++i;
    }
  });
  return score;
}

struct BeatChain {
  std::vector<long long> backlink;  // best previous beat of each frame, -1 for none
  std::vector<double> cumulative;   // best chain score ending at each frame
};

// The best predecessor of each of a block of Width frames, and its distance
// back (0 for none).
template <std::size_t Width>
struct BlockSearch {
  double best[Width];
  double distance[Width];
};

// Searches the predecessors `nearest` to `farthest` frames back of the
// frames at `frames` (cumulative scores, all of them `farthest` frames into
// the chain), nearest first for every frame and keeping the first of equal
// scores, as the one-frame search does. Each step computes the whole block
// before storing it.
template <std::size_t Width>
BlockSearch<Width> search_block(const double* frames, const std::vector<double>& penalty, long long nearest,
                                long long farthest) {
  BlockSearch<Width> found;
  std::fill(std::begin(found.best), std::end(found.best), -std::numeric_limits<double>::infinity());
  std::fill(std::begin(found.distance), std::end(found.distance), 0.0);
  for (long long d = nearest; d <= farthest; ++d) {
    const double cost = penalty[static_cast<std::size_t>(d)];
    const double* before = frames - d;
    const auto distance = static_cast<double>(d);
    double best[Width];
    double at[Width];
    for (std::size_t j = 0; j < Width; ++j) {
      const double candidate = before[j] - cost;
      const bool better = candidate > found.best[j];
      best[j] = better ? candidate : found.best[j];
      at[j] = better ? distance : found.distance[j];
    }
    std::copy(best, best + Width, found.best);
    std::copy(at, at + Width, found.distance);
  }
  return found;
}

// Best chain of beats ending at each frame: the local score plus the best
// predecessor half a beat to two beats back, penalised by the squared log
// ratio of the interval to the beat period. Frames before the first clear
// onset (1% of the largest local score) start no chain.
BeatChain beat_chain(const std::vector<double>& score, double frames_per_beat, double tightness) {
  const auto fpb = static_cast<long long>(frames_per_beat);
  const long long nearest = round_half_even(frames_per_beat / 2);
  const long long farthest = 2 * fpb;
  const double weight = static_cast<float>(tightness);
  // A predecessor in the same frame (only possible below two frames per beat)
  // can never be chosen.
  std::vector<double> penalty(static_cast<std::size_t>(std::max(farthest, nearest) + 1),
                              std::numeric_limits<double>::infinity());
  for (long long d = std::max(nearest, 1LL); d <= farthest; ++d) {
    const double r = std::log(static_cast<double>(d)) - std::log(frames_per_beat);
    penalty[static_cast<std::size_t>(d)] = weight * (r * r);
  }
  const double threshold = 0.01 * *std::max_element(score.begin(), score.end());
  const auto n = static_cast<long long>(score.size());
  BeatChain chain{std::vector<long long>(score.size(), -1), std::vector<double>(score.size(), 0.0)};
  bool before_first_beat = true;
  const auto link = [&](long long i, double best, long long best_at) {
    const auto at = static_cast<std::size_t>(i);
    chain.cumulative[at] = best_at >= 0 ? score[at] + best : score[at];
    if (before_first_beat && score[at] < threshold) {
      chain.backlink[at] = -1;
    } else {
      chain.backlink[at] = best_at;
      before_first_beat = false;
    }
  };
  // A block of Width frames from frame i, searched together.
  const auto link_block = [&]<std::size_t Width>(long long i, BlockSearch<Width> found) {
    for (std::size_t j = 0; j < Width; ++j) {
      const auto frame = i + static_cast<long long>(j);
      const auto distance = static_cast<long long>(found.distance[j]);
      link(frame, found.best[j], distance > 0 ? frame - distance : -1);
    }
  };
  for (long long i = 0; i < n;) {
    // A frame's predecessors lie at least `nearest` frames back, so up to
    // that many consecutive frames are searched together; each frame's
    // candidates are taken in the order of the one-frame search below, which
    // keeps the first of equal scores.
    const long long ahead = i >= farthest ? std::min(nearest, n - i) : 0;
    if (ahead >= static_cast<long long>(kWideBlock)) {
      link_block(i, search_block<kWideBlock>(chain.cumulative.data() + i, penalty, nearest, farthest));
      i += static_cast<long long>(kWideBlock);
      continue;
    }
    if (ahead >= static_cast<long long>(detail::kBlock)) {
      link_block(i, search_block<detail::kBlock>(chain.cumulative.data() + i, penalty, nearest, farthest));
      i += static_cast<long long>(detail::kBlock);
      continue;
    }
    double best = -std::numeric_limits<double>::infinity();
    long long best_at = -1;
    for (long long loc = i - nearest; loc >= i - farthest && loc >= 0; --loc) {
      const double candidate =
          chain.cumulative[static_cast<std::size_t>(loc)] - penalty[static_cast<std::size_t>(i - loc)];
      if (candidate > best) {
        best = candidate;
        best_at = loc;
      }
    }
    link(i, best, best_at);
    ++i;
  }
  return chain;
}

// The last local maximum of the cumulative score that reaches half the median
// of all its local maxima; the last frame when there is none.
std::size_t last_beat(const std::vector<double>& cumulative) {
  const std::size_t n = cumulative.size();
  std::vector<bool> peak(n, false);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    peak[i] = cumulative[i] > cumulative[i - 1] && cumulative[i] >= cumulative[i + 1];
  }
  if (n >= 2) peak[n - 1] = cumulative[n - 1] > cumulative[n - 2];
  std::vector<double> peaks;
  for (std::size_t i = 0; i < n; ++i) {
    if (peak[i]) peaks.push_back(cumulative[i]);
  }
  if (peaks.empty()) return n - 1;
  std::sort(peaks.begin(), peaks.end());
  const std::size_t h = peaks.size() / 2;
  const double median = peaks.size() % 2 == 1 ? peaks[h] : (peaks[h - 1] + peaks[h]) / 2.0;
  const double threshold = 0.5 * median;
  for (std::size_t i = n; i-- > 0;) {
    if (peak[i] && cumulative[i] >= threshold) return i;
  }
  return n - 1;
}

std::vector<bool> backtrack(const std::vector<long long>& backlink, std::size_t tail) {
  std::vector<bool> beats(backlink.size(), false);
  for (long long at = static_cast<long long>(tail); at >= 0; at = backlink[static_cast<std::size_t>(at)]) {
    beats[static_cast<std::size_t>(at)] = true;
  }
  return beats;
}

// Half the RMS of the local score at the beats, smoothed by a 5-point Hann
// window. As in the reference, the smoothed sequence keeps the two values
// past the last beat, which enter the mean.
double trim_threshold(const std::vector<double>& score, const std::vector<bool>& beats) {
  std::vector<double> at_beats;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    if (beats[i]) at_beats.push_back(score[i]);
  }
  const auto value = [&](long long j) {
    return j >= 0 && j < static_cast<long long>(at_beats.size()) ? at_beats[static_cast<std::size_t>(j)]
                                                                 : 0.0;
  };
  const auto count = std::min(at_beats.size() + 2, score.size());
  double sum_squares = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto j = static_cast<long long>(i);
    const double smooth = 0.5 * value(j - 1) + value(j) + 0.5 * value(j + 1);
    sum_squares += smooth * smooth;
  }
  return 0.5 * std::sqrt(sum_squares / static_cast<double>(count));
}

// Clears the beats in the leading and trailing frames whose local score does
// not exceed the threshold.
void trim_beats(const std::vector<double>& score, bool trim, std::vector<bool>& beats) {
  const double threshold = trim ? trim_threshold(score, beats) : 0.0;
  const std::size_t n = score.size();
  std::size_t i = 0;
  for (; i < n && score[i] <= threshold; ++i) beats[i] = false;
  for (std::size_t j = n; j-- > i && score[j] <= threshold;) beats[j] = false;
}

}  // namespace

double onset_lag_s(std::span<const float> onset_envelope, const std::vector<int>& beat_frames,
                   double sample_rate, const BeatTrackParams& params, double rise_fraction) {
  if (beat_frames.size() < 2 || onset_envelope.empty()) return 0.0;
  const int reach = std::max(1, params.n_fft / params.hop_length);
  const auto n = static_cast<long long>(onset_envelope.size());
  std::vector<double> mean(static_cast<std::size_t>(2 * reach + 1), 0.0);
  std::vector<int> counts(mean.size(), 0);
  for (int frame : beat_frames) {
    for (int k = -reach; k <= reach; ++k) {
      const long long at = static_cast<long long>(frame) + k;
      if (at < 0 || at >= n) continue;
      const int offset = k + reach;
      const auto slot = static_cast<std::size_t>(offset);
      mean[slot] += onset_envelope[static_cast<std::size_t>(at)];
      ++counts[slot];
    }
  }
  for (std::size_t i = 0; i < mean.size(); ++i) mean[i] = counts[i] > 0 ? mean[i] / counts[i] : 0.0;
  const auto peak = static_cast<std::size_t>(std::max_element(mean.begin(), mean.end()) - mean.begin());
  const double low = *std::min_element(mean.begin(), mean.begin() + static_cast<std::ptrdiff_t>(peak) + 1);
  const double threshold = low + rise_fraction * (mean[peak] - low);
  double start = static_cast<double>(peak);
  for (std::size_t i = peak; i > 0; --i) {
    if (mean[i - 1] <= threshold) {
      // Between frames i - 1 and i, where the mean crosses the threshold.
      start = static_cast<double>(i - 1) + (threshold - mean[i - 1]) / (mean[i] - mean[i - 1]);
      break;
    }
  }
  const double lag_frames = std::clamp(static_cast<double>(reach) - start, 0.0, reach / 2.0);
  return lag_frames * params.hop_length / sample_rate;
}

BeatTrackResult beat_track_onsets(std::span<const float> onset_envelope, double sample_rate,
                                  const BeatTrackParams& params) {
  if (sample_rate <= 0 || params.hop_length <= 0) {
    throw std::invalid_argument("beat_track: sample rate and hop length must be positive");
  }
  if (params.tightness <= 0) throw std::invalid_argument("beat_track: tightness must be positive");
  BeatTrackResult result;
  if (std::none_of(onset_envelope.begin(), onset_envelope.end(), [](float x) { return x != 0.0F; })) {
    return result;
  }
  if (params.bpm) {
    result.tempo_bpm = *params.bpm;
  } else {
    const TempoParams tempo = beat_tempo_params(params);
    result.tempogram = mean_tempogram(
        onset_envelope, tempogram_window(tempo.ac_size_s, sample_rate, tempo.hop_length), tempo.frame_step);
    result.tempo_bpm = tempo_of_tempogram(result.tempogram, sample_rate, tempo);
  }
  if (!(result.tempo_bpm > 0)) throw std::invalid_argument("beat_track: tempo must be positive");
  const double exact_frames_per_beat = sample_rate / params.hop_length * 60.0 / result.tempo_bpm;
  const double frames_per_beat = params.whole_frame_period
                                     ? static_cast<double>(round_half_even(exact_frames_per_beat))
                                     : exact_frames_per_beat;
  if (frames_per_beat < 1) throw std::invalid_argument("beat_track: tempo too fast for the frame rate");
  const std::vector<double> score = local_score(normalized_onsets(onset_envelope), frames_per_beat);
  const BeatChain chain = beat_chain(score, frames_per_beat, params.tightness);
  std::vector<bool> beats = backtrack(chain.backlink, last_beat(chain.cumulative));
  trim_beats(score, params.trim, beats);
  for (std::size_t i = 0; i < beats.size(); ++i) {
    if (beats[i]) result.beat_frames.push_back(static_cast<int>(i));
  }
  const double lag_s = params.onset_lag_correction
                           ? onset_lag_s(onset_envelope, result.beat_frames, sample_rate, params)
                           : 0.0;
  for (int frame : result.beat_frames) {
    result.beat_times.push_back(std::max(0.0, frames_to_time(frame, sample_rate, params.hop_length) - lag_s));
  }
  return result;
}

BeatTrackResult beat_track(const AudioSignal& signal, const BeatTrackParams& params) {
  const std::vector<float> envelope = onset_strength(signal, beat_onset_params(params));
  return beat_track_onsets(envelope, signal.sample_rate, params);
}

}  // namespace kestrun::dsp

/*
 * Turns a mel spectrogram in dB into per-frame onset curves of chosen bands, and uses them to
 * correct the tempo level and phase of a finished beat track. Each curve goes through the same
 * tempogram settings as the tempo estimate, so a lag in frames means the same in each test here.
 * The decision runs in a fixed order: bar fit, then low-band scores and harmony if the bar fit
 * finds nothing, then tracking again, then the off-beat test on the beats that result. Minus
 * infinity and NaN mark evidence that could not be read, and the comparisons are arranged so that
 * either leaves the tracker's choice alone. Nothing is kept between calls.
 */
#include "dsp/metrical_level.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "dsp/hpss.h"
#include "dsp/mel.h"
#include "dsp/parallel_parts.h"
#include "dsp/tempo.h"

namespace kestrun::dsp {

namespace {

// No part of the conversion holds fewer frames (about 6 s at hop 512).
constexpr std::size_t kFramesPerPart = 256;

// The mel bands whose centre lies in [min_hz, max_hz), as [first, end).
std::pair<Eigen::Index, Eigen::Index> band_rows(Eigen::Index bands, const MelParams& mel, double sample_rate,
                                                double min_hz, double max_hz) {
  // n_mels + 2 points, because each band needs a lower and an upper edge around its centre: point
  // 0 is the bottom edge, so the centre of row r is point r + 1.
  const std::vector<double> centres =
      mel_frequencies(mel.n_mels + 2, mel.fmin_hz, mel.fmax_hz.value_or(sample_rate / 2.0));
  // Starting at first = bands and end = 0 makes "no match" recognisable: the return then gives
  // {bands, bands}, an empty range, rather than one with a negative length.
  Eigen::Index first = bands;
  Eigen::Index end = 0;
  // The second condition matters when the matrix has more rows than the mel parameters describe:
  // rows without a centre are left out instead of read past the end.
  for (Eigen::Index row = 0; row < bands && row + 1 < static_cast<Eigen::Index>(centres.size()); ++row) {
    const double centre = centres[static_cast<std::size_t>(row) + 1];
    if (centre >= min_hz && centre < max_hz) {
      first = std::min(first, row);
      end = row + 1;
    }
  }
  return {first, std::max(first, end)};
}

// How many of the lowest mel bands have their centre below `max_hz` (at least one).
Eigen::Index low_band_rows(Eigen::Index bands, const MelParams& mel, double sample_rate, double max_hz) {
  // With no lower limit the range starts at row 0 whenever a band matches, so its length is the
  // number of lowest bands. With no match it is 0, raised to 1 below.
  const auto [first, end] =
      band_rows(bands, mel, sample_rate, -std::numeric_limits<double>::infinity(), max_hz);
  return std::max<Eigen::Index>(end - first, 1);
}

// onset_strength_from_db of some of the bands, their rises averaged.
std::vector<float> mean_onset_strength(const Eigen::Ref<const Eigen::MatrixXf>& bands,
                                       const OnsetParams& onset) {
  OnsetParams mean = onset;
  mean.aggregate = BandAggregate::mean;
  return onset_strength_from_db(bands, mean);
}

}  // namespace

std::vector<float> low_band_onset_strength(const Eigen::MatrixXf& mel_db, double sample_rate, double max_hz,
                                           const OnsetParams& onset) {
  // low_band_rows answers at least 1 even for a matrix without rows; the min keeps topRows within
  // the matrix.
  const Eigen::Index rows =
      std::min(mel_db.rows(), low_band_rows(mel_db.rows(), onset.mel, sample_rate, max_hz));
  return mean_onset_strength(mel_db.topRows(rows), onset);
}

std::vector<float> band_onset_strength(const Eigen::MatrixXf& mel_db, double sample_rate, double min_hz,
                                       double max_hz, const OnsetParams& onset) {
  const auto [first, end] = band_rows(mel_db.rows(), onset.mel, sample_rate, min_hz, max_hz);
  // One zero per frame, so the curve keeps the length of the others and still lines up with beat
  // frames.
  if (first >= end) return std::vector<float>(static_cast<std::size_t>(mel_db.cols()), 0.0F);
  return mean_onset_strength(mel_db.middleRows(first, end - first), onset);
}

std::vector<float> percussive_low_band_onset_strength(const Eigen::MatrixXf& mel_db, double sample_rate,
                                                      double max_hz, int harmonic_width, int percussive_width,
                                                      const OnsetParams& onset) {
  // The median along frequency of the top low band reads percussive_width - 1
  // - percussive_width / 2 bands above it; the bands beyond are never needed,
  // and the separation costs in proportion to the bands it is given.
  const Eigen::Index low = low_band_rows(mel_db.rows(), onset.mel, sample_rate, max_hz);
  // For a percussive_width of 17 this adds 17 - 1 - 8 = 8 rows above the low band. The max covers
  // a width of 0, which would otherwise take a row away.
  const Eigen::Index rows =
      std::min(mel_db.rows(), low + std::max(0, percussive_width - 1 - percussive_width / 2));
  // Back to power, the frames split among threads: every column is
  // converted exactly as in one pass over the whole matrix.
  Eigen::MatrixXf power(rows, mel_db.cols());
  run_in_parts(static_cast<std::size_t>(mel_db.cols()), kFramesPerPart,
               [&](std::size_t, std::size_t begin, std::size_t end) {
                 const auto first = static_cast<Eigen::Index>(begin);
                 const auto count = static_cast<Eigen::Index>(end - begin);
                 // exp(dB * ln 10 / 10) is 10^(dB / 10), so -20 dB becomes 0.01. Each part writes
                 // only its own columns, so the threads need no lock.
                 power.middleCols(first, count) =
                     (mel_db.block(0, first, rows, count).array() * (std::log(10.0F) / 10.0F)).exp().matrix();
               });
  HpssParams split;
  split.harmonic_width = harmonic_width;
  split.percussive_width = percussive_width;
  {
    // The percussive part in place of the power, the masks freed at once: this
    // runs beside the tracker, and its copies add to the beat stage's peak.
    const HpssMasks masks = hpss_masks(power, split);
    power.array() *= masks.percussive.array();
  }
  // The extra rows kept for the median drop out here: the row count is worked out again from
  // onset.mel, not from the height of this smaller matrix, and so gives the same low bands.
  return low_band_onset_strength(power_to_db(power), sample_rate, max_hz, onset);
}

namespace {

// Linear interpolation between whole lags; minus infinity outside.
double at_lag(const std::vector<double>& values, double lag) {
  // Written as a negation so that a NaN lag is refused too. The upper test keeps whole + 1 a valid
  // index: with 100 values, lag 98.5 reads entries 98 and 99, while lag 99 is refused.
  if (!(lag >= 1.0) || lag + 1.0 >= static_cast<double>(values.size())) {
    return -std::numeric_limits<double>::infinity();
  }
  const auto whole = static_cast<std::size_t>(lag);
  const double part = lag - static_cast<double>(whole);
  return (1.0 - part) * values[whole] + part * values[whole + 1];
}

// The envelope's largest value within `radius` frames of each frame, in units
// of its standard deviation above its mean.
std::vector<double> peak_scores(std::span<const float> envelope, int radius) {
  // Signed, so that i - radius can go below zero near the start and be clamped; an unsigned index
  // would wrap.
  const auto n = static_cast<long long>(envelope.size());
  std::vector<double> peaks(envelope.size());
  for (long long i = 0; i < n; ++i) {
    // The window shrinks at both ends of the envelope. Its end is exclusive, hence the + 1 below,
    // and `radius` must not be negative or the range would be reversed.
    const auto first = envelope.begin() + std::max(0LL, i - radius);
    const auto last = envelope.begin() + std::min(n, i + radius + 1);
    peaks[static_cast<std::size_t>(i)] = *std::max_element(first, last);
  }
  // Needs a non-empty envelope, which beat_over_off_beat checks before calling. Mean and spread
  // are taken over the windowed maxima, not the raw envelope, as those are the values being
  // compared.
  const double mean = std::accumulate(peaks.begin(), peaks.end(), 0.0) / static_cast<double>(peaks.size());
  double spread = 0.0;
  for (double p : peaks) spread += (p - mean) * (p - mean);
  spread = std::sqrt(spread / static_cast<double>(peaks.size()));
  // A flat envelope has no spread; scoring every frame 0 avoids a division by zero and makes it
  // favour neither beats nor off-beats.
  for (double& p : peaks) p = spread > 0.0 ? (p - mean) / spread : 0.0;
  return peaks;
}

}  // namespace

std::vector<double> low_band_tempogram(std::span<const float> low_envelope, double sample_rate,
                                       const BeatTrackParams& params) {
  const TempoParams tempo = beat_tempo_params(params);
  return mean_tempogram(low_envelope, tempogram_window(tempo.ac_size_s, sample_rate, tempo.hop_length),
                        tempo.frame_step);
}

std::vector<double> level_scores(const std::vector<double>& low_tempogram, double sample_rate,
                                 double tempo_bpm, const BeatTrackParams& params,
                                 const std::vector<double>& period_factors,
                                 const std::vector<int>& bar_multiples) {
  const TempoParams tempo = beat_tempo_params(params);
  // The tracker's period as a lag: at 44100 Hz, hop 512 and 120 BPM it is 86.13 * 0.5, about 43.07
  // frames. It is seldom whole, which is why at_lag interpolates.
  const double frames_per_beat = sample_rate / tempo.hop_length * 60.0 / tempo_bpm;
  std::vector<double> scores;
  for (double factor : period_factors) {
    // A longer period is a slower tempo: from 120 BPM, factor 0.5 means 240 and factor 1.5 means
    // 80.
    const double bpm = tempo_bpm / factor;
    const double beat = at_lag(low_tempogram, frames_per_beat * factor);
    // A multiple beyond the tempogram reads as minus infinity and loses to any that can be read,
    // so the candidate is ruled out only when none can.
    double bar = -std::numeric_limits<double>::infinity();
    for (int multiple : bar_multiples) {
      bar = std::max(bar, at_lag(low_tempogram, frames_per_beat * factor * multiple));
    }
    // Each factor is clamped at zero on its own. Otherwise two negative periodicities would
    // multiply to a positive one, and a single negative would give the square root a NaN.
    const double periodicity = std::isfinite(beat) && std::isfinite(bar)
                                   ? std::sqrt(std::max(0.0, beat) * std::max(0.0, bar))
                                   : -std::numeric_limits<double>::infinity();
    const bool too_fast = tempo.max_tempo_bpm && bpm >= *tempo.max_tempo_bpm;
    // Distance from the start tempo in octaves, so std_bpm acts as a width in octaves: with a
    // start of 120 and a width of 1, both 60 and 240 BPM lie one unit away and cost 0.5 below.
    const double z = (std::log2(bpm) - std::log2(tempo.start_bpm)) / tempo.std_bpm;
    // On the log scale, halving a strong periodicity costs about 0.69 whatever its size, which can
    // be weighed against the prior. log1p keeps a periodicity of 0 finite, so such a candidate
    // still ranks by its tempo. One score is pushed per factor, in order, as the caller maps the
    // index back.
    scores.push_back(too_fast || !std::isfinite(periodicity)
                         ? -std::numeric_limits<double>::infinity()
                         : std::log1p(1e6 * std::max(0.0, periodicity)) - 0.5 * (z * z));
  }
  return scores;
}

BarFit bar_fit(std::span<const float> envelope, double sample_rate, double tempo_bpm,
               const BeatTrackParams& params, const MetricalLevelParams& level) {
  const TempoParams tempo = beat_tempo_params(params);
  return bar_fit(mean_tempogram(envelope, tempogram_window(tempo.ac_size_s, sample_rate, tempo.hop_length),
                                tempo.frame_step),
                 sample_rate, tempo_bpm, params, level);
}

BarFit bar_fit(const std::vector<double>& tempogram, double sample_rate, double tempo_bpm,
               const BeatTrackParams& params, const MetricalLevelParams& level) {
  const TempoParams tempo = beat_tempo_params(params);
  const double frames_per_s = sample_rate / tempo.hop_length;
  const double period = frames_per_s * 60.0 / tempo_bpm;
  // Reads the tempogram at step, 2 step, 3 step and so on up to max_bar_s. Only a positive step
  // brings the loop to its end, so tempo_bpm must be above zero.
  const auto strongest = [&](double step, bool skip_tracked) {
    double best = -std::numeric_limits<double>::infinity();
    for (int k = 1; k * step <= level.max_bar_s * frames_per_s; ++k) {
      const double lag = k * step;
      // For the 4/3 step the lags are 1.33, 2.67, 4, 5.33 ... periods. With a tolerance of 0.25
      // the third is skipped, since a bar there would fit the tracked period just as well, and the
      // others stay, 0.33 from a whole number.
      const double in_periods = lag / period;
      if (lag < level.min_bar_s * frames_per_s ||
          (skip_tracked && std::abs(in_periods - std::round(in_periods)) < level.multiple_tolerance)) {
        continue;
      }
      best = std::max(best, at_lag(tempogram, lag));
    }
    return best;
  };
  return {strongest(period, false), strongest(period * 4.0 / 3.0, true)};
}

double dotted_harmony(std::span<const float> chord_changes, double frames_per_s, double period_s,
                      const MetricalLevelParams& level) {
  // Four beats of 4/3 the period: for a period of 0.5 s a bar of 2.67 s, set against bars of 1.5 s
  // and 2 s at the period itself.
  const double longer_bar_s = 16.0 / 3.0 * period_s;
  if (!(longer_bar_s >= level.min_bar_s && longer_bar_s <= level.max_bar_s)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const auto at = [&](double seconds) {
    return periodicity_near(chord_changes, seconds * frames_per_s, level.harmony_lag_tolerance);
  };
  return at(longer_bar_s) - std::max(at(3 * period_s), at(4 * period_s));
}

double beat_over_off_beat(const std::vector<int>& beat_frames, std::span<const float> low_envelope,
                          int radius) {
  if (beat_frames.size() < 2 || low_envelope.empty()) return 0.0;
  const std::vector<double> scores = peak_scores(low_envelope, radius);
  const auto at = [&](long long frame) {
    // A beat frame outside the envelope takes the score of its nearest end.
    return scores[static_cast<std::size_t>(
        std::clamp(frame, 0LL, static_cast<long long>(scores.size()) - 1))];
  };
  double difference = 0.0;
  for (std::size_t i = 1; i < beat_frames.size(); ++i) {
    // Pairs each beat from the second on with the point half-way back to the one before, so n
    // beats give n - 1 pairs. Frames 100 and 143 meet at 121, rounded down; the sum is widened
    // first so that it cannot overflow an int.
    difference += at(beat_frames[i]) - at((static_cast<long long>(beat_frames[i - 1]) + beat_frames[i]) / 2);
  }
  return difference / static_cast<double>(beat_frames.size() - 1);
}

std::vector<double> level_low_tempogram(const Eigen::MatrixXf& mel_db, double sample_rate,
                                        const BeatTrackParams& params, const MetricalLevelParams& level) {
  return low_band_tempogram(
      low_band_onset_strength(mel_db, sample_rate, level.low_band_max_hz, beat_onset_params(params)),
      sample_rate, params);
}

std::vector<float> level_percussive_low(const Eigen::MatrixXf& mel_db, double sample_rate,
                                        const BeatTrackParams& params, const MetricalLevelParams& level) {
  return percussive_low_band_onset_strength(mel_db, sample_rate, level.low_band_max_hz, level.harmonic_width,
                                            level.percussive_width, beat_onset_params(params));
}

std::vector<float> level_mid_band(const Eigen::MatrixXf& mel_db, double sample_rate,
                                  const BeatTrackParams& params, const MetricalLevelParams& level) {
  return band_onset_strength(mel_db, sample_rate, level.mid_band_min_hz, level.mid_band_max_hz,
                             beat_onset_params(params));
}

std::vector<float> level_chord_changes(const Eigen::MatrixXf& pitch_classes, double sample_rate,
                                       const MetricalLevelParams& level) {
  // choose_metrical_level passes this same frame rate to dotted_harmony; the two must agree or the
  // bar lags would be read at the wrong places.
  return chord_change_curve(pitch_classes, sample_rate / level.chords.hop_length, level.chords);
}

// The off-beat test must follow any new tracking, because it measures the beats that will be
// returned, not those of `standard`.
MetricalLevel choose_metrical_level(const BeatTrackResult& standard, std::span<const float> envelope,
                                    const LevelEvidence& evidence, double sample_rate,
                                    const BeatTrackParams& params, const MetricalLevelParams& level) {
  // The answer when there is too little to judge by: the tracker's own beats at its own level. The
  // tempo test is negated so that NaN ends here as well.
  MetricalLevel chosen{1.0, false, standard.beat_times};
  if (standard.beat_frames.size() < 4 || !(standard.tempo_bpm > 0)) return chosen;
  const BarFit bar = standard.tempogram.empty()
                         ? bar_fit(envelope, sample_rate, standard.tempo_bpm, params, level)
                         : bar_fit(standard.tempogram, sample_rate, standard.tempo_bpm, params, level);
  // Strict, so that two unreadable fits, both minus infinity, do not count as a longer bar.
  bool syncopated = bar.longer > bar.tracked;
  if (syncopated) {
    chosen.period_factor = 4.0 / 3.0;
  } else {
    const std::vector<double> scores = level_scores(evidence.low_tempogram, sample_rate, standard.tempo_bpm,
                                                    params, level.period_factors, level.bar_multiples);
    // On a tie max_element returns the first, which gives the order of period_factors its meaning.
    // The list must hold at least one factor, as scores[best] is read unconditionally.
    const auto best =
        static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    if (std::isfinite(scores[best])) chosen.period_factor = level.period_factors[best];
    // A NaN (no bar to read) compares false and keeps the level.
    const double period_s = 60.0 / standard.tempo_bpm * chosen.period_factor;
    if (dotted_harmony(evidence.chord_changes, sample_rate / level.chords.hop_length, period_s, level) >
        level.dotted_harmony_margin) {
      // Builds on the level just chosen: 1.5 becomes 2, and 1 becomes 1.33, which takes 120 BPM to
      // 90.
      chosen.period_factor *= 4.0 / 3.0;
      syncopated = true;
    }
  }
  BeatTrackResult tracked = standard;
  if (chosen.period_factor != 1.0) {
    BeatTrackParams again = params;
    again.bpm = standard.tempo_bpm / chosen.period_factor;
    if (syncopated) again.tightness = level.syncopated_tightness;
    tracked = beat_track_onsets(envelope, sample_rate, again);
  }
  // The dotted figure that hid a 4/3 level puts its kicks between the beats
  // by its nature (3 + 3 + 2 sixteenths), so there the low band cannot say
  // whether the beats sit off the beat.
  chosen.off_beat =
      !syncopated &&
      beat_over_off_beat(tracked.beat_frames, evidence.percussive_low, level.peak_radius) <=
          -level.off_beat_margin &&
      beat_over_off_beat(tracked.beat_frames, evidence.mid_band, level.peak_radius) < level.off_beat_margin;
  // With a margin of 0.5, off_beat needs a low-band difference of -0.5 or less and a mid-band one
  // under 0.5. An empty curve gives 0, so a missing mid band raises no objection, while a missing
  // percussive curve never moves the beats.
  if (!chosen.off_beat) {
    chosen.beat_times = tracked.beat_times;
    return chosen;
  }
  // Midpoints of neighbours: beats at 10.0 and 10.5 s give 10.25 s. The result is one beat
  // shorter, with nothing before the first tracked beat or after the last.
  chosen.beat_times.clear();
  const std::vector<double>& times = tracked.beat_times;
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    chosen.beat_times.push_back(0.5 * (times[i] + times[i + 1]));
  }
  return chosen;
}

}  // namespace kestrun::dsp

/*
 * Builds seven curves from a song's spectra, blends them into one activity curve and reads that at
 * the beats. The overloads form a chain: the path version decodes, the song version computes the
 * spectra, and the spectra version does the work. Curves are held by position in EnergyFeatures,
 * and the weights are applied by the same position. Since all curves are cut to the shortest one,
 * a single short curve limits the whole result.
 */
#include "analysis/energy_map.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/beat_trackers.h"
#include "dsp/curves.h"
#include "dsp/spectral.h"
#include "media/audio_decode.h"

namespace kestrun {

namespace {

constexpr double kSmoothingSeconds = 2.0;  // moving average of the activity curve: 86 frames at 22050 Hz

std::vector<double> as_doubles(const std::vector<float>& values) { return {values.begin(), values.end()}; }

// Euclidean distance between each chroma frame and the one before; 0 for the
// first. A single 0 when there are fewer than two frames.
std::vector<double> chroma_change(const Eigen::MatrixXf& chroma) {
  if (chroma.size() == 0 || chroma.cols() < 2) return {0.0};
  std::vector<double> change(static_cast<std::size_t>(chroma.cols()), 0.0);
  for (Eigen::Index t = 1; t < chroma.cols(); ++t) {
    double sum = 0.0;
    for (Eigen::Index c = 0; c < chroma.rows(); ++c) {
      const double d = static_cast<double>(chroma(c, t)) - chroma(c, t - 1);
      sum += d * d;
    }
    change[static_cast<std::size_t>(t)] = std::sqrt(sum);
  }
  return change;
}

// Runs without guarded_curve, so an exception from the contrast computation reaches the caller;
// only an empty result is replaced by a single 0.
std::vector<double> contrast_curve(const Eigen::MatrixXf& magnitude, int sample_rate) {
  const Eigen::MatrixXd contrast = dsp::spectral_contrast(magnitude, sample_rate);
  if (contrast.size() == 0) return {0.0};
  return dsp::contrast_band_mean(contrast);
}

void log_summary(const LogSink& log_fn, const std::vector<double>& values) {
  if (!log_fn) return;
  // The iterators are dereferenced below, so values must not be empty; compute_energy_map_ks
  // returns early when there are no beats.
  const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  log_fn(fmt::format("KS 7-feature energy map: {} values, range {:.3f}-{:.3f}", values.size(), *lowest,
                     *highest));
}

}  // namespace

namespace detail {

// Replaces an empty curve or a std::exception by one 0. Exceptions of other types pass through.
std::vector<double> guarded_curve(const std::function<std::vector<double>()>& compute) {
  try {
    std::vector<double> curve = compute();
    if (!curve.empty()) return curve;
  } catch (const std::exception&) {
    // A feature that cannot be computed counts as one silent frame.
  }
  return {0.0};
}

EnergyFeatures energy_features(const AudioSignal& song, const SongSpectra& spectra) {
  const int sr = song.sample_rate;
  const Eigen::MatrixXf& magnitude = spectra.magnitude;
  EnergyFeatures features;
  features[0] = guarded_curve([&] { return as_doubles(onset_envelope(spectra, sr)); });
  features[1] = guarded_curve([&] { return dsp::spectral_centroid(magnitude, sr); });
  features[2] = contrast_curve(magnitude, sr);
  // The bandwidth is measured around the centroid curve, so features[1] has to be filled before
  // this line.
  features[3] = guarded_curve([&] { return dsp::spectral_bandwidth(magnitude, sr, features[1]); });
  features[4] = guarded_curve([&] { return song_flatness(spectra); });
  features[5] = chroma_change(song_chroma(song, spectra));
  features[6] = guarded_curve([&] { return as_doubles(spectra.percussive_rms); });
  return features;
}

std::vector<double> energy_from_features(const EnergyFeatures& features,
                                         const std::vector<double>& beats_list, int sample_rate) {
  std::size_t n = features[0].size();
  // A fallback curve of one value brings n down to 1. Every beat then reads the same frame, the
  // span below is 0 and all beats come out as 0.5.
  for (const auto& curve : features) n = std::min(n, curve.size());
  if (n < 1) return std::vector<double>(beats_list.size(), 0.5);

  std::vector<double> activity(n, 0.0);
  for (std::size_t f = 0; f < kEnergyFeatureCount; ++f) {
    const auto& curve = features[f];
    // The peak is taken over the first n frames only, the part that is summed. With a peak of 4, a
    // value of 3 and a weight of 0.20 the feature adds 0.15. A curve without a positive peak is
    // divided by 1, which avoids a division by zero.
    const double peak = *std::max_element(curve.begin(), curve.begin() + static_cast<std::ptrdiff_t>(n));
    const double divisor = peak > 0.0 ? peak : 1.0;
    for (std::size_t i = 0; i < n; ++i) activity[i] += kEnergyFeatureWeights[f] * (curve[i] / divisor);
  }
  // The product is truncated to whole frames, and the lower bound of 1 keeps the averaging window
  // from vanishing at very low sample rates.
  const int width = std::max(1, static_cast<int>(kSmoothingSeconds * sample_rate / kAnalysisHop));
  const std::vector<double> smoothed = dsp::centred_moving_average(activity, width);

  std::vector<double> raw;
  raw.reserve(beats_list.size());
  for (const std::size_t frame : frames_at_or_after(beats_list, n, sample_rate))
    raw.push_back(smoothed[frame]);
  if (raw.empty()) return raw;
  const auto [lowest, highest] = std::minmax_element(raw.begin(), raw.end());
  // Low and span are copied out before the loop because lowest and highest point into raw, which
  // the loop overwrites. Raw values 0.2, 0.5 and 0.8 become 0, 0.5 and 1; equal values would
  // divide by zero and get 0.5 instead.
  const double low = *lowest;
  const double span = *highest - low;
  for (double& value : raw) value = span == 0.0 ? 0.5 : (value - low) / span;
  return raw;
}

}  // namespace detail

std::vector<double> compute_energy_map_ks(const AudioSignal& song, const SongSpectra& spectra,
                                          const std::vector<double>& beats_list, const LogSink& log_fn) {
  if (beats_list.empty()) return {};
  const detail::EnergyFeatures features = detail::energy_features(song, spectra);
  // The shortest length is worked out again here only to decide on logging: with an empty curve
  // the beats are a plain 0.5 and no summary is written.
  std::size_t n = features[0].size();
  for (const auto& curve : features) n = std::min(n, curve.size());
  std::vector<double> values = detail::energy_from_features(features, beats_list, song.sample_rate);
  if (n >= 1) log_summary(log_fn, values);
  return values;
}

std::vector<double> compute_energy_map_ks(const AudioSignal& song, const std::vector<double>& beats_list,
                                          const LogSink& log_fn) {
  if (beats_list.empty()) return {};
  // The seventh curve is the RMS of the percussive part, so that part has to be requested here.
  const SongSpectra spectra = compute_song_spectra(song, {.percussive = true, .voice_harmonic = false});
  return compute_energy_map_ks(song, spectra, beats_list, log_fn);
}

std::vector<double> compute_energy_map_ks(const std::string& audio_path,
                                          const std::vector<double>& beats_list, const LogSink& log_fn,
                                          const ToolLocator& tools) {
  if (beats_list.empty()) return {};
  return compute_energy_map_ks(decode_audio(audio_path, kAnalysisSampleRate, tools), beats_list, log_fn);
}

}  // namespace kestrun

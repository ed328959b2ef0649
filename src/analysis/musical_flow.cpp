/*
 * Finds build-ups and drops from the slope of the smoothed onset curve, and scores vocal presence
 * per beat from band-passed harmonic sound. Each public function wraps its whole computation,
 * decoding and spectra included, in a lambda run by buildups_caught or vocal_caught, which log the
 * outcome and turn a failure into a fallback result. The helpers below can therefore report
 * trouble simply by throwing. The detail functions hold the arithmetic and work on plain curves,
 * without audio or logging.
 */
#include "analysis/musical_flow.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "analysis/beat_trackers.h"
#include "dsp/butterworth.h"
#include "dsp/curves.h"
#include "dsp/iir_filter.h"
#include "dsp/rms.h"
#include "media/audio_decode.h"

namespace kestrun {

namespace {

constexpr double kBuildupSmoothingSeconds = 3.0;  // 129 frames at 22050 Hz
constexpr double kMinimumBuildupSeconds = 2.0;
constexpr double kMinimumThreshold = 0.001;     // slope threshold on a steady curve
constexpr double kVocalSmoothingSeconds = 1.0;  // 43 frames at 22050 Hz
constexpr double kVoiceLowHz = 300.0;
constexpr double kVoiceHighHz = 3000.0;
constexpr int kVoiceFilterOrder = 4;  // 8 poles as a band-pass

// Converts seconds to whole analysis frames, rounding down, with at least one frame so that the
// moving average has something to cover.
int smoothing_width(double seconds, int sample_rate) {
  return std::max(1, static_cast<int>(seconds * sample_rate / kAnalysisHop));
}

// Divides by the number of values, not by one less: 0, 0, 2, 2 has mean 1 and deviation 1. An
// empty input would give 0 / 0.
double population_std(const std::vector<double>& x) {
  double mean = 0.0;
  for (const double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  double sum = 0.0;
  for (const double v : x) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(x.size()));
}

void log_buildups(const LogSink& log_fn, const BuildupsAndDrops& found) {
  if (log_fn) {
    log_fn(fmt::format("Build-ups: {} | Drops: {}", found.buildup_ranges.size(), found.drop_times.size()));
  }
}

// Runs compute and logs its counts. A failure is logged with its message when it derives from
// std::exception and with a fixed text otherwise, then falls through to the empty result at the
// end.
template <class Compute>
BuildupsAndDrops buildups_caught(const LogSink& log_fn, Compute&& compute) {
  try {
    BuildupsAndDrops found = compute();
    log_buildups(log_fn, found);
    return found;
  } catch (const std::exception& error) {
    if (log_fn) log_fn(fmt::format("Build-up/drop detection failed: {}", error.what()));
  } catch (...) {
    if (log_fn) log_fn("Build-up/drop detection failed: unknown failure");
  }
  return {};
}

// Band-passes the harmonic part, takes its RMS per frame, weighs that by the flatness in
// vocal_curve and picks one frame for each beat. It throws when an input is absent and relies on
// vocal_caught to handle that.
std::vector<double> vocal_at_beats(const AudioSignal& song, const SongSpectra& spectra,
                                   const std::vector<double>& beats_list) {
  // The harmonic part is optional in SongSpectra. Without this test, spectra computed without it
  // would not be told apart from a song with no voice.
  if (spectra.voice_harmonic.empty())
    throw std::invalid_argument("the voice's harmonic part was not computed");
  // The filter edges are given as fractions of half the sample rate: at 22050 Hz, 300 and 3000 Hz
  // become about 0.027 and 0.272.
  const double nyquist = song.sample_rate / 2.0;
  const dsp::TransferFunction band =
      dsp::butterworth_bandpass(kVoiceFilterOrder, kVoiceLowHz / nyquist, kVoiceHighHz / nyquist);
  // filtfilt runs the filter forwards and backwards, which cancels its phase delay, so the voice
  // energy stays in step with the beats.
  const std::vector<double> filtered = dsp::filtfilt(band, std::span<const float>(spectra.voice_harmonic));
  // The hop has to be kAnalysisHop, because vocal_curve pairs this curve with the flatness by
  // index and the beats are looked up on the analysis frame grid.
  const std::vector<float> band_rms =
      dsp::rms(std::span<const double>(filtered), {.frame_length = 2048, .hop_length = kAnalysisHop});
  const std::vector<double> flatness = song_flatness(spectra);
  const std::vector<double> curve = detail::vocal_curve(band_rms, flatness, song.sample_rate);
  if (curve.empty()) throw std::invalid_argument("no analysis frames");
  std::vector<double> values;
  values.reserve(beats_list.size());
  for (const std::size_t frame : frames_at_or_after(beats_list, curve.size(), song.sample_rate)) {
    values.push_back(curve[frame]);
  }
  return values;
}

// Like buildups_caught, but the fallback is a neutral 0.5 for each beat, so the result still lines
// up with beats_list. The message is kept in a string and logged after the handlers, once for both
// kinds of failure.
template <class Compute>
std::vector<double> vocal_caught(const std::vector<double>& beats_list, const LogSink& log_fn,
                                 Compute&& compute) {
  std::string failure;
  try {
    std::vector<double> values = compute();
    if (log_fn) {
      // Dereferencing these needs at least one value, which is why the public functions return
      // before this point when there are no beats.
      const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
      log_fn(fmt::format("Vocal presence: range {:.3f}-{:.3f}", *lowest, *highest));
    }
    return values;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (log_fn) log_fn(fmt::format("Vocal detection failed: {}", failure));
  return std::vector<double>(beats_list.size(), 0.5);
}

}  // namespace

namespace detail {

BuildupsAndDrops buildup_walk(const std::vector<double>& slope, double threshold, int sample_rate) {
  BuildupsAndDrops found;
  bool rising = false;
  // Holds a meaningful time only while rising is true.
  double start = 0.0;
  for (std::size_t i = 1; i < slope.size(); ++i) {
    const double t = analysis_frame_time(i, sample_rate);
    if (slope[i] > threshold) {
      if (!rising) {
        rising = true;
        start = t;
      }
    } else if (rising) {
      rising = false;
      // At 22050 Hz with a hop of 512, 86 frames last 1.997 s and are dropped, while 87 frames
      // last 2.02 s and are kept. The state is reset before this test, so a rise that was too
      // short does not join the next one.
      if (t - start >= kMinimumBuildupSeconds) {
        found.buildup_ranges.emplace_back(start, t);
        // The drop reuses the end time of the range, so entry i of one list belongs to entry i of
        // the other.
        found.drop_times.push_back(t);
      }
    }
  }
  return found;
}

BuildupsAndDrops buildups_from_onset(const std::vector<double>& onset, int sample_rate) {
  const std::vector<double> smoothed =
      dsp::centred_moving_average(onset, smoothing_width(kBuildupSmoothingSeconds, sample_rate));
  const std::vector<double> slope = dsp::gradient(smoothed);
  // The threshold follows the song's own variation: a slope deviation of 0.01 gives 0.005. On a
  // nearly flat curve half the deviation would approach zero and tiny ripples would count as
  // rises, so 0.001 is the floor.
  const double threshold = std::max(kMinimumThreshold, 0.5 * population_std(slope));
  return buildup_walk(slope, threshold, sample_rate);
}

std::vector<double> vocal_curve(const std::vector<float>& band_rms, const std::vector<double>& flatness,
                                int sample_rate) {
  const std::size_t n = std::min(band_rms.size(), flatness.size());
  std::vector<double> score(n);
  // Noise-like frames have a flatness near 1 and are pushed towards 0, tonal ones keep most of
  // their level: RMS 0.2 with flatness 0.25 scores 0.15.
  for (std::size_t i = 0; i < n; ++i) score[i] = static_cast<double>(band_rms[i]) * (1.0 - flatness[i]);
  // Returns before max_element, whose result could not be dereferenced on an empty curve.
  if (n == 0) return score;
  std::vector<double> smoothed =
      dsp::centred_moving_average(score, smoothing_width(kVocalSmoothingSeconds, sample_rate));
  // The peak is taken after smoothing, so the largest value returned is 1. A silent song has no
  // positive peak and stays at zero.
  const double peak = *std::max_element(smoothed.begin(), smoothed.end());
  if (peak > 0.0) {
    for (double& v : smoothed) v /= peak;
  }
  return smoothed;
}

}  // namespace detail

BuildupsAndDrops detect_buildup_drops(const AudioSignal& song, const SongSpectra& spectra,
                                      const LogSink& log_fn) {
  return buildups_caught(log_fn, [&] {
    const std::vector<float> onset = onset_envelope(spectra, song.sample_rate);
    return detail::buildups_from_onset(std::vector<double>(onset.begin(), onset.end()), song.sample_rate);
  });
}

BuildupsAndDrops detect_buildup_drops(const AudioSignal& song, const LogSink& log_fn) {
  return buildups_caught(log_fn, [&] {
    // The onset envelope is all that is needed, so the optional parts are switched off. Calling
    // the overload above from inside this lambda would log the result twice, as both go through
    // buildups_caught.
    const SongSpectra spectra =
        compute_song_spectra(song, {.percussive = false, .voice_harmonic = false, .chroma = false});
    const std::vector<float> onset = onset_envelope(spectra, song.sample_rate);
    return detail::buildups_from_onset(std::vector<double>(onset.begin(), onset.end()), song.sample_rate);
  });
}

BuildupsAndDrops detect_buildup_drops(const std::string& audio_path, const LogSink& log_fn,
                                      const ToolLocator& tools) {
  return buildups_caught(log_fn, [&] {
    // Decoding happens inside the lambda so that an unreadable file also ends in the logged, empty
    // result.
    const AudioSignal song = decode_audio(audio_path, kAnalysisSampleRate, tools);
    const SongSpectra spectra =
        compute_song_spectra(song, {.percussive = false, .voice_harmonic = false, .chroma = false});
    const std::vector<float> onset = onset_envelope(spectra, song.sample_rate);
    return detail::buildups_from_onset(std::vector<double>(onset.begin(), onset.end()), song.sample_rate);
  });
}

std::vector<double> detect_vocal_probability_per_beat(const AudioSignal& song, const SongSpectra& spectra,
                                                      const std::vector<double>& beats_list,
                                                      const LogSink& log_fn) {
  // This return is required, not just a shortcut: vocal_caught reads the minimum and maximum of
  // the values when it logs.
  if (beats_list.empty()) return {};
  return vocal_caught(beats_list, log_fn, [&] { return vocal_at_beats(song, spectra, beats_list); });
}

std::vector<double> detect_vocal_probability_per_beat(const AudioSignal& song,
                                                      const std::vector<double>& beats_list,
                                                      const LogSink& log_fn) {
  if (beats_list.empty()) return {};
  return vocal_caught(beats_list, log_fn, [&] {
    // voice_harmonic must be requested, or vocal_at_beats throws and every beat gets 0.5.
    const SongSpectra spectra =
        compute_song_spectra(song, {.percussive = false, .voice_harmonic = true, .chroma = false});
    return vocal_at_beats(song, spectra, beats_list);
  });
}

std::vector<double> detect_vocal_probability_per_beat(const std::string& audio_path,
                                                      const std::vector<double>& beats_list,
                                                      const LogSink& log_fn, const ToolLocator& tools) {
  if (beats_list.empty()) return {};
  return vocal_caught(beats_list, log_fn, [&] {
    // Decoding and spectra both run under vocal_caught, so their failures too give 0.5 for each
    // beat instead of an exception.
    const AudioSignal song = decode_audio(audio_path, kAnalysisSampleRate, tools);
    const SongSpectra spectra =
        compute_song_spectra(song, {.percussive = false, .voice_harmonic = true, .chroma = false});
    return vocal_at_beats(song, spectra, beats_list);
  });
}

}  // namespace kestrun

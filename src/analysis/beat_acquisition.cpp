/*
 * Gets a song's beats from the neural tracker, and from the classical one when the neural run
 * throws or yields too few beats, so that callers handle one result type either way. The segment
 * helpers then cut beat times and samples to a time range, both counted from the segment's start
 * so that they stay aligned.
 */
#include "analysis/beat_acquisition.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/core/errors.h"

namespace kestrun {

AcquiredBeats acquire_beats(const AudioSignal& song, NeuralBeatTracker& neural,
                            const ClassicalBeatTracker& classical, const LogSink& log,
                            std::optional<FallbackSpectra> fallback_spectra) {
  log("Detecting beats with Beat This! (DNN)...");
  try {
    TrackedBeats tracked = neural.track(song);
    // Thrown inside the try on purpose: too few beats take the same path to the fallback as a
    // tracker that fails.
    if (tracked.beats.size() < 2) {
      throw KestrunError(ErrorKind::invalid_value,
                         fmt::format("DNN returned only {} beats", tracked.beats.size()));
    }
    log(fmt::format("✓ Beat This!: {} beats, {} downbeats", tracked.beats.size(), tracked.downbeats.size()));
    return {tracked, {}, neural.model_name()};
  } catch (const std::exception& error) {
    log(fmt::format("⚠ Beat This! failed ({}: {}) — falling back to the classical beat tracker",
                    current_exception_kind(), error.what()));
  } catch (...) {
    log(fmt::format("⚠ Beat This! failed ({}) — falling back to the classical beat tracker",
                    current_exception_kind()));
  }
  AcquiredBeats fallback;
  fallback.model = kClassicalBeatModel;
  // This runs outside the try, so an exception from the classical tracker reaches the caller.
  ClassicalBeats classical_beats = classical(song, std::move(fallback_spectra));
  fallback.beats = std::move(classical_beats.beats);
  fallback.standard_beats = std::move(classical_beats.standard_beats);
  // Downbeats here are assumed, not detected: every fourth beat from the first, so 10 beats give
  // downbeats at indices 0, 4 and 8.
  for (std::size_t i = 0; i < fallback.beats.size(); i += 4) fallback.downbeats.push_back(fallback.beats[i]);
  log(fmt::format("Fallback beat tracker: {} beats, {} downbeats", fallback.beats.size(),
                  fallback.downbeats.size()));
  return fallback;
}

bool segment_is_used(double start_s, double end_s, double full_length_s) {
  // For a 180 s song, 0.2 to 179.8 counts as the whole song, while 0.5 to 180 is a segment.
  return (start_s > 0.3 || end_s < full_length_s - 0.3) && end_s > start_s;
}

std::vector<double> times_in_segment(const std::vector<double>& times, double start_s, double end_s) {
  std::vector<double> kept;
  for (double t : times) {
    if (start_s <= t && t < end_s) kept.push_back(t - start_s);
  }
  return kept;
}

AudioSignal signal_segment(const AudioSignal& signal, double start_s, double end_s) {
  const auto sample_at = [&](double t) {
    const double position = std::round(t * signal.sample_rate);
    // Clamped while still a double, because converting a negative value to size_t is undefined.
    return static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(signal.samples.size())));
  };
  const std::size_t begin = sample_at(start_s);
  // An end before the start gives an empty signal instead of a reversed iterator range.
  const std::size_t end = std::max(begin, sample_at(end_s));
  return {std::vector<float>(signal.samples.begin() + static_cast<std::ptrdiff_t>(begin),
                             signal.samples.begin() + static_cast<std::ptrdiff_t>(end)),
          signal.sample_rate};
}

}  // namespace kestrun

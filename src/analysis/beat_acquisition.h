#pragma once

// Beat tracking with its fallback, and the song segment's effect on the beats.

#include <optional>
#include <string>
#include <vector>

#include "analysis/beat_trackers.h"
#include "app/core/types.h"

namespace kestrun {

// The beats of the neural tracker or of its fallback.
struct AcquiredBeats : TrackedBeats {
  // The classical tracker's standard beats, before its metrical level step,
  // when the fallback gave the beats; seconds.
  std::vector<double> standard_beats;
  // The model that gave the beats: the neural tracker's model_name(), or
  // kClassicalBeatModel.
  std::string model;
};

// Neural tracking with the classical fallback on the song's signal; logs its
// lines. `fallback_spectra` go to the fallback (see ClassicalBeatTracker).
AcquiredBeats acquire_beats(const AudioSignal& song, NeuralBeatTracker& neural,
                            const ClassicalBeatTracker& classical, const LogSink& log,
                            std::optional<FallbackSpectra> fallback_spectra = std::nullopt);

// A segment is used when it does not cover the whole song (0.3 s of slack at
// both ends) and ends after it starts.
bool segment_is_used(double start_s, double end_s, double full_length_s);

// Keeps the times in [start, end) and makes them count from start.
std::vector<double> times_in_segment(const std::vector<double>& times, double start_s, double end_s);

// The samples of [start, end) of a signal (each bound at its nearest sample,
// within the signal).
AudioSignal signal_segment(const AudioSignal& signal, double start_s, double end_s);

}  // namespace kestrun

#pragma once

// The user's corrections of a tracked beat grid: another tempo, twice or half
// as many beats, half a beat later, and where the bars start.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/core/choices.h"
#include "app/core/types.h"

namespace kestrun {

struct BeatCorrections {
  TempoScale tempo_scale = TempoScale::unchanged;
  BeatShift shift = BeatShift::none;
  // A bar starts at the beat nearest this time, seconds of the analysed audio.
  std::optional<double> first_downbeat_s;
  // Bars start where most of the tracker's downbeats fall.
  bool bars_from_downbeats = false;
  // A tempo to refit the grid at, in beats per minute.
  std::optional<double> bpm;

  bool any() const {
    return tempo_scale != TempoScale::unchanged || shift != BeatShift::none || first_downbeat_s ||
           bars_from_downbeats || bpm;
  }
};

// The corrections a job's settings ask for, with the bar start in song time
// (the analysed audio's time on the whole song).
BeatCorrections beat_corrections_of(const GenerationSettings& settings);

struct CorrectedGrid {
  std::vector<double> beats;
  // Bars start at the beats whose position is this modulo the beats per bar.
  std::size_t bar_origin = 0;
  // One line per correction made, in the order they were made.
  std::vector<std::string> log_lines;
};

// Applies the corrections to the beats, in this order: the typed tempo (a
// grid of that period at the phase that fits the beats best, to the end of
// the audio), the tempo scale, the half-beat shift, then the bar start.
// `downbeats` are the tracker's own (empty when it gives none); a halving
// keeps the beats of the bar start's parity, the first beat's without one.
// With no correction the beats stay as they are and bars start at beat 0.
CorrectedGrid correct_beat_grid(const std::vector<double>& beats, const std::vector<double>& downbeats,
                                const BeatCorrections& corrections, int beats_per_bar,
                                double analysed_duration_s);

}  // namespace kestrun

#pragma once

// Grooves for the tests of the fallback tracker's metrical level step.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

#include "app/core/audio_signal.h"

namespace kestrun::test {

// `seconds` of a signal at 22050 Hz whose sample at time t (seconds) is
// sample(t, noise); each noise() call draws the next value of uniform noise
// from -1 to 1, from a generator seeded with `seed`.
template <typename Sample>
AudioSignal synthesize(double seconds, unsigned seed, Sample sample) {
  constexpr int kRate = 22050;
  AudioSignal signal{std::vector<float>(static_cast<std::size_t>(seconds * kRate), 0.0F), kRate};
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> uniform(-1.0F, 1.0F);
  const auto noise = [&] { return uniform(engine); };
  for (std::size_t i = 0; i < signal.samples.size(); ++i) {
    signal.samples[i] = static_cast<float>(sample(static_cast<double>(i) / kRate, noise));
  }
  return signal;
}

// Beats of 0.5 s at 22050 Hz, 40 s: a soft kick on every other beat, a snare
// (a noise burst over a 200 Hz body) on the others, and a loud bass note
// half-way between every two beats. The bass outweighs the kicks in the low
// band; the snare marks the beats in the mid band.
inline AudioSignal backbeat_over_off_beat_bass() {
  return synthesize(40, 11, [&](double t, const auto& noise) {
    const double since_kick = std::fmod(t, 1.0);
    const double since_snare = std::fmod(t + 0.5, 1.0);
    const double since_bass = std::fmod(t + 0.25, 0.5);
    const double kick = 0.3 * std::sin(2 * std::numbers::pi * 55 * since_kick) * std::exp(-12 * since_kick);
    const double snare = (0.5 * noise() + 0.4 * std::sin(2 * std::numbers::pi * 200 * since_snare)) *
                         std::exp(-30 * since_snare);
    const double bass = 0.9 * std::sin(2 * std::numbers::pi * 82 * since_bass) * std::exp(-10 * since_bass);
    return kick + snare + bass;
  });
}

// Beats of `beat_s` at 22050 Hz, 40 s: a kick (a low thump and a click)
// every three sixteenths, straight through the bar lines, under chords of
// three sine tones that change on every bar of four beats (C, F, G, A minor).
// The kicks repeat most often at three quarters of the beat, and nothing in
// them marks the bar; the chords do.
inline AudioSignal dotted_chain_under_chords(double beat_s) {
  constexpr double kChords[4][3] = {
      {261.63, 329.63, 392.00}, {349.23, 440.00, 523.25}, {392.00, 493.88, 587.33}, {440.00, 523.25, 659.26}};
  const double kick_s = 0.75 * beat_s;
  const double bar_s = 4 * beat_s;
  return synthesize(40, 3, [&](double t, const auto& noise) {
    const double since_kick = std::fmod(t, kick_s);
    const double thump = 0.8 * std::sin(2 * std::numbers::pi * 55 * since_kick) * std::exp(-12 * since_kick);
    const double click = 0.4 * noise() * std::exp(-300 * since_kick);
    const auto bar = static_cast<std::size_t>(t / bar_s);
    const double since_chord = t - static_cast<double>(bar) * bar_s;
    double chord = 0.0;
    for (double hz : kChords[bar % 4]) chord += std::sin(2 * std::numbers::pi * hz * t);
    chord *= 0.12 * std::min(1.0, since_chord / 0.02);
    return thump + click + chord;
  });
}

}  // namespace kestrun::test

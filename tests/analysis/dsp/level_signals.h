#pragma once

// Grooves for the tests of the fallback tracker's metrical level step.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

#include "app/core/audio_signal.h"

namespace kestrun::test {

// Beats of 0.5 s at 22050 Hz, 40 s: a soft kick on every other beat, a snare
// (a noise burst over a 200 Hz body) on the others, and a loud bass note
// half-way between every two beats. The bass outweighs the kicks in the low
// band; the snare marks the beats in the mid band.
inline AudioSignal backbeat_over_off_beat_bass() {
  constexpr int kRate = 22050;
  AudioSignal signal{std::vector<float>(static_cast<std::size_t>(40 * kRate), 0.0F), kRate};
  std::mt19937 noise(11);
  std::uniform_real_distribution<float> uniform(-1.0F, 1.0F);
  for (std::size_t i = 0; i < signal.samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double since_kick = std::fmod(t, 1.0);
    const double since_snare = std::fmod(t + 0.5, 1.0);
    const double since_bass = std::fmod(t + 0.25, 0.5);
    const double kick = 0.3 * std::sin(2 * std::numbers::pi * 55 * since_kick) * std::exp(-12 * since_kick);
    const double snare = (0.5 * uniform(noise) + 0.4 * std::sin(2 * std::numbers::pi * 200 * since_snare)) *
                         std::exp(-30 * since_snare);
    const double bass = 0.9 * std::sin(2 * std::numbers::pi * 82 * since_bass) * std::exp(-10 * since_bass);
    signal.samples[i] = static_cast<float>(kick + snare + bass);
  }
  return signal;
}

}  // namespace kestrun::test

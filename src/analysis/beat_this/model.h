#pragma once

// The Beat This! network's forward pass on one excerpt of a log-mel
// spectrogram.

#include <span>
#include <vector>

#include "analysis/beat_this/model_weights.h"

namespace kestrun::beat_this {

// Per-frame logits (log-odds) of a beat and of a downbeat.
struct FrameLogits {
  std::vector<float> beat;
  std::vector<float> downbeat;
};

// Runs the network on `spectrogram`: frames x 128 mel bands, row-major, one
// frame after another. Runs on the work pool's threads; the result does not
// depend on how many run.
FrameLogits run_network(const BeatThisWeights& weights, std::span<const float> spectrogram);

}  // namespace kestrun::beat_this

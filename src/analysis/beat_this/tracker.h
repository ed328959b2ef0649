#pragma once

// Beat This! from a signal to beat and downbeat times: log-mel front end,
// the network over overlapping excerpts, peak picking.

#include <span>

#include "analysis/beat_this/inference.h"
#include "analysis/beat_this/peaks.h"

namespace kestrun::beat_this {

// Sample rate the network's front end expects, Hz.
inline constexpr int kSampleRate = 22050;

// Per-frame logits (50 frames per second) of a mono signal at kSampleRate.
// Throws std::invalid_argument when the signal is shorter than half a
// front-end window (about 23 ms).
FrameLogits signal_logits(const BeatThisWeights& weights, std::span<const float> samples);

// Beat and downbeat times, seconds from the start of the signal.
BeatTimes track_signal(const BeatThisWeights& weights, std::span<const float> samples);

}  // namespace kestrun::beat_this

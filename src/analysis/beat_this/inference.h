#pragma once

// The network over a whole song: the spectrogram is cut into overlapping
// excerpts of the length the network was trained on, each excerpt's border
// frames are dropped, and where excerpts overlap the earlier one's logits
// are kept.

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/beat_this/model.h"

namespace kestrun::beat_this {

struct ChunkParams {
  int chunk_frames = 1500;  // frames per excerpt: 30 s at 50 frames per second
  int border_frames = 6;    // frames dropped at each end of an excerpt's output (120 ms)
};

namespace detail {

// First frame of each excerpt (the first is negative: it starts with zero
// frames). Excerpts step by chunk - 2 * border; the last one is moved to end
// exactly at the song's end when the song is longer than one step.
std::vector<std::int64_t> chunk_starts(std::int64_t frames, const ChunkParams& params);

}  // namespace detail

// Per-frame logits for a whole spectrogram (frames x 128, row-major). One
// excerpt is held at a time.
FrameLogits predict_logits(const BeatThisWeights& weights, std::span<const float> spectrogram,
                           const ChunkParams& params = {});

}  // namespace kestrun::beat_this

#pragma once

// Beat and downbeat times from per-frame logits, without a DBN: local maxima
// above even odds, neighbouring peaks merged, downbeats moved onto beats.

#include <cstdint>
#include <vector>

#include "analysis/beat_this/model.h"

namespace kestrun::beat_this {

struct PeakParams {
  double fps = 50.0;    // logit frames per second
  int max_window = 7;   // frames compared with each peak, centred: +/- 70 ms at 50 fps
  int merge_width = 1;  // peaks at most this many frames apart are merged into their mean
};

struct BeatTimes {
  std::vector<double> beats;      // seconds, ascending
  std::vector<double> downbeats;  // seconds, ascending, each one of the beats (when there are beats)
};

namespace detail {

// Frames whose logit is positive and the largest within the centred window
// (ties included).
std::vector<std::int64_t> peak_frames(const std::vector<float>& logits, int window);

// Runs of peaks each at most `width` frames after the previous one, replaced
// by their running mean.
std::vector<double> merge_peaks(const std::vector<std::int64_t>& frames, int width);

}  // namespace detail

// Beats from the beat logits and downbeats from the downbeat logits, each
// downbeat then moved to its nearest beat (the earlier of two equally near),
// duplicates removed.
BeatTimes pick_beats(const FrameLogits& logits, const PeakParams& params = {});

}  // namespace kestrun::beat_this

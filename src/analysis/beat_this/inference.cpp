/*
 * Runs the network over a song excerpt by excerpt and joins the outputs into one beat and one
 * downbeat logit per frame. The starts are planned first; each excerpt is then cut out, padded
 * with zeros at the song's ends and run, and the middle of its output is copied. The starts must
 * rise, because a running mark of the frames already filled decides which excerpt wins an overlap.
 */
#include "analysis/beat_this/inference.h"

#include <algorithm>
#include <stdexcept>

namespace kestrun::beat_this {

namespace detail {

std::vector<std::int64_t> chunk_starts(std::int64_t frames, const ChunkParams& p) {
  const std::int64_t step = p.chunk_frames - 2 * p.border_frames;
  if (step <= 0 || p.border_frames < 0)
    throw std::invalid_argument("chunk_starts: excerpts too short for their borders");
  std::vector<std::int64_t> starts;
  for (std::int64_t start = -p.border_frames; start < frames - p.border_frames; start += step)
    starts.push_back(start);
  // For 3000 frames with excerpts of 1500 and borders of 6, the step is 1488 and the loop gives
  // -6, 1482 and 2970. The last becomes 3000 - 1494 = 1506, so its kept output ends at frame 2999
  // and it sees as much real context as possible.
  if (!starts.empty() && frames > step) starts.back() = frames - (p.chunk_frames - p.border_frames);
  return starts;
}

}  // namespace detail

FrameLogits predict_logits(const BeatThisWeights& weights, std::span<const float> spectrogram,
                           const ChunkParams& p) {
  const auto bands = static_cast<std::size_t>(weights.config.spect_dim);
  if (spectrogram.size() % bands != 0) {
    throw std::invalid_argument("predict_logits: spectrogram size is not a whole number of frames");
  }
  const auto frames = static_cast<std::int64_t>(spectrogram.size() / bands);
  const std::int64_t border = p.border_frames;
  FrameLogits piece;
  // As a logit, -1000 means a probability of practically zero.
  piece.beat.assign(static_cast<std::size_t>(frames), -1000.0F);
  piece.downbeat.assign(static_cast<std::size_t>(frames), -1000.0F);
  // Frames before this one already hold the logits of an earlier excerpt.
  std::int64_t filled = 0;
  std::vector<float> excerpt;
  for (const std::int64_t start : detail::chunk_starts(frames, p)) {
    const std::int64_t from = std::max<std::int64_t>(start, 0);
    const std::int64_t to = std::min<std::int64_t>(start + p.chunk_frames, frames);
    const std::int64_t left = from - start;  // zero frames before the song's first
    // At most one border of zeros follows the song, so a short song gives a short excerpt: 100
    // frames become 6 + 100 + 6.
    const std::int64_t right = std::max<std::int64_t>(0, std::min(border, start + p.chunk_frames - frames));
    excerpt.assign(static_cast<std::size_t>(left + (to - from) + right) * bands, 0.0F);
    std::copy(spectrogram.begin() + from * static_cast<std::int64_t>(bands),
              spectrogram.begin() + to * static_cast<std::int64_t>(bands),
              excerpt.begin() + left * static_cast<std::int64_t>(bands));
    const FrameLogits out = run_network(weights, excerpt);
    // Output frame i of the excerpt, border <= i < length - border, is song
    // frame start + i.
    const auto length = static_cast<std::int64_t>(out.beat.size());
    for (std::int64_t i = border; i < length - border; ++i) {
      const std::int64_t frame = start + i;
      if (frame < filled || frame >= frames) continue;
      piece.beat[static_cast<std::size_t>(frame)] = out.beat[static_cast<std::size_t>(i)];
      piece.downbeat[static_cast<std::size_t>(frame)] = out.downbeat[static_cast<std::size_t>(i)];
    }
    filled = std::max(filled, std::min(start + length - border, frames));
  }
  return piece;
}

}  // namespace kestrun::beat_this

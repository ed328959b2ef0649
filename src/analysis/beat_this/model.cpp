#include "analysis/beat_this/eigen.h"  // first: see the header

#include <stdexcept>

#include "analysis/beat_this/layers.h"
#include "analysis/beat_this/network_variants.h"

namespace kestrun::beat_this::KESTRUN_NETWORK_ISA {

namespace {

using Eigen::Index;

// Partial transformer of a front-end block: attention and feed-forward along
// the bands of each frame, then along the frames of each band.
void partial_transformer(Matrix& x, Index bands, Index frames, const FrontendBlockWeights& block) {
  const SequenceLayout along_bands{frames, bands, 1, frames};
  const SequenceLayout along_frames{bands, frames, frames, 1};
  add_attention(x, block.attn_f, along_bands);
  add_feed_forward(x, block.ff_f);
  add_attention(x, block.attn_t, along_frames);
  add_feed_forward(x, block.ff_t);
}

// Rows (band, frame) with one column per channel -> rows by frame with the
// channels' bands side by side (channel-major).
Matrix frames_by_channel_band(const Matrix& x, Index bands, Index frames) {
  const Index channels = x.cols();
  Matrix y(frames, channels * bands);
  for (Index t = 0; t < frames; ++t) {
    for (Index band = 0; band < bands; ++band) {
      const auto source = x.row(band * frames + t);
      for (Index c = 0; c < channels; ++c) y(t, c * bands + band) = source(c);
    }
  }
  return y;
}

}  // namespace

FrameLogits forward_pass(const BeatThisWeights& w, std::span<const float> spectrogram) {
  const Index bands_in = w.config.spect_dim;
  if (spectrogram.size() % static_cast<std::size_t>(bands_in) != 0) {
    throw std::invalid_argument("run_network: spectrogram size is not a whole number of frames");
  }
  const auto frames = static_cast<Index>(spectrogram.size()) / bands_in;
  if (frames == 0) return {};

  // Stem: batch norm over the mel bands, then rows (band, frame) of one channel.
  Matrix x(bands_in * frames, 1);
  for (Index t = 0; t < frames; ++t) {
    for (Index band = 0; band < bands_in; ++band) {
      const auto i = static_cast<std::size_t>(band);
      x(band * frames + t, 0) =
          spectrogram[static_cast<std::size_t>(t * bands_in + band)] * w.stem_bn1d.scale[i] +
          w.stem_bn1d.shift[i];
    }
  }
  x = convolve(x, bands_in, frames, w.stem_conv);
  Index bands = (bands_in - w.stem_conv.kernel_f) / w.stem_conv.kernel_f + 1;
  batch_norm(x, w.stem_bn2d);
  gelu(x);

  for (const auto& block : w.blocks) {
    if (block.partial) partial_transformer(x, bands, frames, block);
    x = convolve(x, bands, frames, block.conv);
    bands = (bands - block.conv.kernel_f) / block.conv.kernel_f + 1;
    batch_norm(x, block.norm);
    gelu(x);
  }

  x = linear(frames_by_channel_band(x, bands, frames), w.frontend_linear);
  const SequenceLayout along_frames{1, frames, 0, 1};
  for (const auto& layer : w.layers) {
    add_attention(x, layer.attn, along_frames);
    add_feed_forward(x, layer.ff);
  }
  const Matrix logits = linear(rms_norm(x, w.final_norm_gamma), w.head);

  FrameLogits out;
  out.beat.resize(static_cast<std::size_t>(frames));
  out.downbeat.resize(static_cast<std::size_t>(frames));
  for (Index t = 0; t < frames; ++t) {
    const auto i = static_cast<std::size_t>(t);
    out.downbeat[i] = logits(t, 1);
    out.beat[i] = w.config.sum_head ? logits(t, 0) + logits(t, 1) : logits(t, 0);
  }
  return out;
}

}  // namespace kestrun::beat_this::KESTRUN_NETWORK_ISA

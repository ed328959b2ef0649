#pragma once

// The Beat This! network's shape (its hyper-parameters) and its weights, read
// from a checkpoint. All matrices are row-major float vectors.

#include <string>
#include <vector>

#include "analysis/beat_this/checkpoint.h"

namespace kestrun::beat_this {

// The hyper-parameters that shape the network, with the published defaults.
struct ModelConfig {
  int spect_dim = 128;  // mel bands of the input
  int transformer_dim = 512;
  int ff_mult = 4;                   // feed-forward width, in multiples of the transformer width
  int n_layers = 6;                  // transformer blocks
  int head_dim = 32;                 // width of one attention head
  int stem_dim = 32;                 // channels after the convolutional stem
  bool sum_head = true;              // beat logits are beat + downbeat outputs
  bool partial_transformers = true;  // frequency and time attention in the front-end blocks
};

// The model's entries of a checkpoint's "hyper_parameters" dict; entries that
// only concern training are ignored. Throws "CheckpointError" when an entry
// has the wrong type, or the values do not make a network this program runs
// (input other than 128 mel bands, widths not divisible by the head width).
ModelConfig read_model_config(const PickleObject& hyper_parameters);

struct LinearWeights {
  int in = 0;
  int out = 0;
  std::vector<float> weight;  // out x in
  std::vector<float> bias;    // out, or empty when the layer has none
};

// A batch norm in inference form: y = x * scale + shift per channel, with
// scale = weight / sqrt(running_var + 1e-5) and shift = bias - running_mean * scale.
struct BatchNormWeights {
  std::vector<float> scale;
  std::vector<float> shift;
};

// A 2-D convolution without bias over (frequency, time), padded by one frame
// on each side in time only, striding by its kernel height in frequency.
struct ConvWeights {
  int in_channels = 0;
  int out_channels = 0;
  int kernel_f = 0;
  int kernel_t = 0;
  std::vector<float> weight;  // out x in x kernel_f x kernel_t
};

// Gated multi-head self-attention with rotary position embedding, after an
// RMS norm.
struct AttentionWeights {
  int heads = 0;
  int head_dim = 0;
  std::vector<float> norm_gamma;    // dim
  LinearWeights to_qkv;             // dim -> 3 * heads * head_dim, no bias
  LinearWeights to_gates;           // dim -> heads
  LinearWeights to_out;             // heads * head_dim -> dim, no bias
  std::vector<float> rotary_freqs;  // head_dim / 2 angular frequencies, radians per position
};

// RMS norm, linear, GELU, linear.
struct FeedForwardWeights {
  std::vector<float> norm_gamma;
  LinearWeights in;
  LinearWeights out;
};

struct FrontendBlockWeights {
  bool partial = false;  // whether the attention parts below are used
  AttentionWeights attn_f;
  FeedForwardWeights ff_f;
  AttentionWeights attn_t;
  FeedForwardWeights ff_t;
  ConvWeights conv;
  BatchNormWeights norm;
};

struct TransformerLayerWeights {
  AttentionWeights attn;
  FeedForwardWeights ff;
};

struct BeatThisWeights {
  ModelConfig config;
  BatchNormWeights stem_bn1d;  // over the mel bands
  ConvWeights stem_conv;
  BatchNormWeights stem_bn2d;
  std::vector<FrontendBlockWeights> blocks;
  LinearWeights frontend_linear;
  std::vector<TransformerLayerWeights> layers;
  std::vector<float> final_norm_gamma;
  LinearWeights head;  // transformer_dim -> 2 (beat, downbeat)
};

// The network described by a checkpoint. Throws "CheckpointError" when its
// hyper-parameters are unusable or its state dict lacks a tensor, holds one
// of the wrong shape, or holds one the network does not have.
BeatThisWeights load_weights(Checkpoint checkpoint);

}  // namespace kestrun::beat_this

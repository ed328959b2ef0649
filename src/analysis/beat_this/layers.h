#pragma once

// The building blocks of the network on token matrices: one row per token
// (a time frame, or a frequency band of a time frame), one column per
// channel. Include only from files compiled with the network's options (see
// eigen.h).

#include "analysis/beat_this/eigen.h"
#include "analysis/beat_this/model_weights.h"

namespace kestrun::beat_this::KESTRUN_NETWORK_ISA {

using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// How the rows of a token matrix form the sequences that attention runs
// along: token j of sequence s is row s * sequence_stride + j * token_stride.
struct SequenceLayout {
  Eigen::Index count = 1;
  Eigen::Index length = 0;
  Eigen::Index sequence_stride = 0;
  Eigen::Index token_stride = 1;
};

// x W^T + b.
Matrix linear(const Matrix& x, const LinearWeights& layer);

// Each row divided by its Euclidean norm (at least 1e-12), times the square
// root of the row width and the per-channel gain.
Matrix rms_norm(const Matrix& x, const std::vector<float>& gamma);

// The exact (erf-based) GELU, in place.
void gelu(Matrix& x);

// x * scale + shift per column, in place.
void batch_norm(Matrix& x, const BatchNormWeights& norm);

// x += attention(x): RMS norm, query/key/value projection, rotary position
// embedding of queries and keys (positions counted along each sequence),
// softmax of the scaled dot products, per-head sigmoid gates, output
// projection.
void add_attention(Matrix& x, const AttentionWeights& weights, const SequenceLayout& layout);

// x += feed_forward(x): RMS norm, linear, GELU, linear.
void add_feed_forward(Matrix& x, const FeedForwardWeights& weights);

// Convolution over (band, frame) of `x`, whose rows are ordered band by band
// (row = band * frames + frame): kernel conv.kernel_f x conv.kernel_t,
// stride conv.kernel_f in bands and 1 in frames, (kernel_t - 1) / 2 zero
// frames of padding on each side. The result has the same row order, with
// (bands - kernel_f) / kernel_f + 1 bands.
Matrix convolve(const Matrix& x, Eigen::Index bands, Eigen::Index frames, const ConvWeights& conv);

}  // namespace kestrun::beat_this::KESTRUN_NETWORK_ISA

#include "analysis/beat_this/layers.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/core/work_pool.h"
#include "dsp/parallel_parts.h"

namespace kestrun::beat_this::KESTRUN_NETWORK_ISA {

namespace {

using Eigen::Index;
using ConstMap = Eigen::Map<const Matrix>;
using RowVector = Eigen::Matrix<float, 1, Eigen::Dynamic>;

// No part of a product holds fewer rows.
constexpr std::size_t kRowsPerPart = 32;

// Queries of one head whose scores are held at once: the score matrix of a
// task stays at 128 x the sequence length, however many tasks run together.
constexpr Index kQueryRows = 128;

// x w^T, the rows split among threads (each row's arithmetic is the same
// either way).
Matrix times_transposed(const Matrix& x, const ConstMap& w) {
  Matrix y(x.rows(), w.rows());
  dsp::run_in_parts(static_cast<std::size_t>(x.rows()), kRowsPerPart,
                    [&](std::size_t, std::size_t begin, std::size_t end) {
                      const auto b = static_cast<Index>(begin);
                      const auto n = static_cast<Index>(end - begin);
                      if (n > 0) y.middleRows(b, n).noalias() = x.middleRows(b, n) * w.transpose();
                    });
  return y;
}

// cos and sin of position * frequency for every position and frequency:
// the angle rounded to single precision first, as the rotary embedding of
// the reference computes it.
struct RotaryTable {
  Matrix cos, sin;
  RotaryTable(Index length, const std::vector<float>& freqs)
      : cos(length, static_cast<Index>(freqs.size())), sin(length, static_cast<Index>(freqs.size())) {
    for (Index j = 0; j < length; ++j) {
      for (Index i = 0; i < cos.cols(); ++i) {
        const float angle = static_cast<float>(j) * freqs[static_cast<std::size_t>(i)];
        cos(j, i) = static_cast<float>(std::cos(static_cast<double>(angle)));
        sin(j, i) = static_cast<float>(std::sin(static_cast<double>(angle)));
      }
    }
  }
  // Rotates each pair (x[2i], x[2i+1]) of every row j by angle
  // (first + j) * freq[i]: row j holds position first + j.
  void apply(Eigen::Ref<Matrix> x, Index first = 0) const {
    for (Index j = 0; j < x.rows(); ++j) {
      float* row = x.row(j).data();
      const Index p = first + j;
      for (Index i = 0; i < cos.cols(); ++i) {
        const float a = row[2 * i];
        const float b = row[2 * i + 1];
        row[2 * i] = a * cos(p, i) - b * sin(p, i);
        row[2 * i + 1] = b * cos(p, i) + a * sin(p, i);
      }
    }
  }
};

// Softmax along each row, in place.
void softmax_rows(Eigen::Ref<Matrix> s) {
  for (Index r = 0; r < s.rows(); ++r) {
    auto row = s.row(r).array();
    const float top = row.maxCoeff();
    row = (row - top).exp();
    row *= 1.0F / row.sum();
  }
}

}  // namespace

Matrix linear(const Matrix& x, const LinearWeights& layer) {
  Matrix y = times_transposed(x, ConstMap(layer.weight.data(), layer.out, layer.in));
  if (!layer.bias.empty()) {
    y.rowwise() += Eigen::Map<const RowVector>(layer.bias.data(), layer.out);
  }
  return y;
}

// Scales each row to a root mean square of 1, then multiplies each column by its gain. The row (3,
// 4) has norm 5 and scale sqrt(2), giving about (0.849, 1.131) before the gain.
Matrix rms_norm(const Matrix& x, const std::vector<float>& gamma) {
  const auto scale = static_cast<float>(std::sqrt(static_cast<double>(x.cols())));
  const Eigen::Map<const RowVector> gain(gamma.data(), static_cast<Index>(gamma.size()));
  Matrix y(x.rows(), x.cols());
  for (Index r = 0; r < x.rows(); ++r) {
    const auto row = x.row(r);
    const double squares = row.cast<double>().squaredNorm();
    // The floor keeps a row of zeros at zero instead of dividing 0 by 0.
    const float norm = std::max(static_cast<float>(std::sqrt(squares)), 1e-12F);
    y.row(r) = ((row.array() / norm) * scale * gain.array()).matrix();
  }
  return y;
}

void gelu(Matrix& x) {
  const auto inv_sqrt2 = static_cast<float>(1.0 / std::sqrt(2.0));
  // The exact GELU, x times the normal distribution function of x: an input of 1 gives about
  // 0.841.
  x.array() = x.array() * 0.5F * (1.0F + (x.array() * inv_sqrt2).erf());
}

// Uses fixed factors per column and takes no statistics from x. Scaling comes before shifting: 2
// with scale 3 and shift 1 gives 7.
void batch_norm(Matrix& x, const BatchNormWeights& norm) {
  const auto n = static_cast<Index>(norm.scale.size());
  x.array().rowwise() *= Eigen::Map<const RowVector>(norm.scale.data(), n).array();
  x.array().rowwise() += Eigen::Map<const RowVector>(norm.shift.data(), n).array();
}

void add_attention(Matrix& x, const AttentionWeights& w, const SequenceLayout& layout) {
  const Matrix normed = rms_norm(x, w.norm_gamma);
  const Matrix qkv = linear(normed, w.to_qkv);
  Matrix gates = linear(normed, w.to_gates);
  gates.array() = 1.0F / (1.0F + (-gates.array()).exp());

  const Index d = w.head_dim;
  const Index inner = static_cast<Index>(w.heads) * d;
  const Index length = layout.length;
  const RotaryTable rotary(length, w.rotary_freqs);
  const auto scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(d)));
  Matrix out(x.rows(), inner);
  // One task per head of a sequence and block of its queries: each query's
  // row of scores is computed, normalised and applied on its own, so the
  // blocks change nothing but how much is held at once and how many cores
  // share the work.
  const auto heads = static_cast<Index>(w.heads);
  const Index blocks = (length + kQueryRows - 1) / kQueryRows;
  const auto tasks = static_cast<std::size_t>(layout.count * heads * blocks);
  // A few strands, at most one a thread, take the tasks in turn, each with
  // its matrices made once: the program returns large blocks to the system
  // as soon as they are freed, and matrices made afresh for each of
  // thousands of tasks cost more in page faults than the products.
  std::atomic<std::size_t> next{0};
  run_tasks(std::min(work_threads(), tasks), [&](std::size_t) {
    Matrix q(kQueryRows, d), k(length, d), v(length, d), scores(kQueryRows, length), o(kQueryRows, d);
    for (std::size_t task = next++; task < tasks; task = next++) {
      const auto job = static_cast<Index>(task) / blocks;
      const Index first_query = static_cast<Index>(task) % blocks * kQueryRows;
      const Index queries = std::min(kQueryRows, length - first_query);
      const Index sequence = job / heads;
      const Index head = job % heads;
      const Index first = sequence * layout.sequence_stride;
      const auto token = [&](Index j) { return qkv.row(first + j * layout.token_stride); };
      for (Index j = 0; j < length; ++j) {
        k.row(j) = token(j).segment(inner + head * d, d);
        v.row(j) = token(j).segment(2 * inner + head * d, d);
      }
      for (Index j = 0; j < queries; ++j) q.row(j) = token(first_query + j).segment(head * d, d);
      auto block_q = q.topRows(queries);
      auto block_scores = scores.topRows(queries);
      auto block_o = o.topRows(queries);
      rotary.apply(block_q, first_query);
      rotary.apply(k);
      block_scores.noalias() = block_q * k.transpose();
      block_scores *= scale;
      softmax_rows(block_scores);
      block_o.noalias() = block_scores * v;
      for (Index j = 0; j < queries; ++j) {
        const Index row = first + (first_query + j) * layout.token_stride;
        out.row(row).segment(head * d, d) = block_o.row(j) * gates(row, head);
      }
    }
  });
  x += linear(out, w.to_out);
}

void add_feed_forward(Matrix& x, const FeedForwardWeights& w) {
  Matrix hidden = linear(rms_norm(x, w.norm_gamma), w.in);
  gelu(hidden);
  x += linear(hidden, w.out);
}

Matrix convolve(const Matrix& x, Index bands, Index frames, const ConvWeights& conv) {
  const Index kf = conv.kernel_f, kt = conv.kernel_t, channels = conv.in_channels;
  // The kernel moves by its own height, so bands are not shared between patches: 128 bands with
  // height 4 give 32. Bands left over at the end are dropped.
  const Index out_bands = (bands - kf) / kf + 1;
  const Index pad = (kt - 1) / 2;
  const Index taps = kf * kt;
  // Weights reordered to (out, kernel row, kernel column, in) to match the
  // columns gathered below, whose channels lie side by side.
  Matrix weights(conv.out_channels, taps * channels);
  for (Index o = 0; o < conv.out_channels; ++o) {
    for (Index c = 0; c < channels; ++c) {
      for (Index tap = 0; tap < taps; ++tap) {
        // The source weights are ordered (out, in, kernel row, kernel column).
        weights(o, tap * channels + c) =
            conv.weight[static_cast<std::size_t>((o * channels + c) * taps + tap)];
      }
    }
  }
  // Each row gathers the inputs of one output point, which turns the convolution into a single
  // matrix product. Taps before the first frame or after the last are skipped below and keep this
  // zero, which pads the time axis so that the frame count stays the same.
  Matrix columns = Matrix::Zero(out_bands * frames, taps * channels);
  for (Index band = 0; band < out_bands; ++band) {
    for (Index t = 0; t < frames; ++t) {
      auto target = columns.row(band * frames + t);
      for (Index row = 0; row < kf; ++row) {
        for (Index col = 0; col < kt; ++col) {
          const Index source_t = t + col - pad;
          if (source_t < 0 || source_t >= frames) continue;
          target.segment((row * kt + col) * channels, channels) =
              x.row((band * kf + row) * frames + source_t);
        }
      }
    }
  }
  return times_transposed(columns, ConstMap(weights.data(), weights.rows(), weights.cols()));
}

}  // namespace kestrun::beat_this::KESTRUN_NETWORK_ISA

/*
 * Turns a checkpoint into the plain float vectors the forward pass works on. read_model_config
 * starts from the defaults, overrides them with the hyper-parameters present and rejects
 * combinations no network can be built from. load_weights then walks the layers in order, deriving
 * the name and shape of each tensor from that config and taking it from the TensorStore through
 * one Loader. The closing expect_all_taken means that a state dict entry the network does not use
 * must be discarded explicitly.
 */
#include "analysis/beat_this/model_weights.h"

#include <cmath>

#include <fmt/format.h>

#include "analysis/beat_this/tensor_store.h"
#include "app/core/errors.h"

namespace kestrun::beat_this {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw KestrunError(ErrorKind::invalid_checkpoint, "checkpoint: " + what);
}

// Mel bands of the log-mel front end that feeds the network.
constexpr int kMelBands = 128;
// Largest width accepted for any layer: far above the published model's.
constexpr int kMaxWidth = 1 << 16;
constexpr float kBatchNormEps = 1e-5F;

// An absent entry leaves `value` as it was, which is how the defaults of ModelConfig survive. A
// present one must lie in 1 to 65536, so later divisions by head_dim and transformer_dim never see
// zero and the narrowing to int loses nothing.
void read_int(const PickleObject& hyper, const char* name, int& value) {
  const PickleObject* entry = hyper.find(name);
  if (entry == nullptr) return;
  if (entry->kind != PickleObject::Kind::Int) {
    fail(fmt::format("hyper-parameter \"{}\" is {}, expected an int", name, describe(*entry)));
  }
  if (entry->integer < 1 || entry->integer > kMaxWidth) {
    fail(fmt::format("hyper-parameter \"{}\" = {} is out of range", name, entry->integer));
  }
  value = static_cast<int>(entry->integer);
}

void read_bool(const PickleObject& hyper, const char* name, bool& value) {
  const PickleObject* entry = hyper.find(name);
  if (entry == nullptr) return;
  if (entry->kind != PickleObject::Kind::Bool) {
    fail(fmt::format("hyper-parameter \"{}\" is {}, expected a bool", name, describe(*entry)));
  }
  value = entry->boolean;
}

// Keeps only a reference to the store, which must outlive it. It remembers the first rotary
// frequencies it meets, so a single Loader has to serve the whole network for the sharing check to
// cover it.
class Loader {
 public:
  explicit Loader(TensorStore& store) : store_(store) {}

  std::vector<float> take(const std::string& name, std::initializer_list<std::int64_t> shape) {
    return store_.take(name, shape);
  }

  LinearWeights linear(const std::string& prefix, int in, int out, bool bias) {
    LinearWeights layer;
    layer.in = in;
    layer.out = out;
    layer.weight = take(prefix + ".weight", {out, in});
    if (bias) layer.bias = take(prefix + ".bias", {out});
    return layer;
  }

  BatchNormWeights batch_norm(const std::string& prefix, int channels) {
    const auto weight = take(prefix + ".weight", {channels});
    const auto bias = take(prefix + ".bias", {channels});
    const auto mean = take(prefix + ".running_mean", {channels});
    const auto var = take(prefix + ".running_var", {channels});
    // Inference has no use for this counter, but it has to be accounted for before
    // expect_all_taken.
    store_.discard(prefix + ".num_batches_tracked");
    BatchNormWeights norm;
    for (int c = 0; c < channels; ++c) {
      const auto i = static_cast<std::size_t>(c);
      // Folds (x - mean) / sqrt(var + eps) * weight + bias into one scale and one shift. With
      // weight 2, variance 4, mean 3 and bias 1, scale is about 1 and shift about -2, so an input
      // of 5 gives 3 either way.
      const float scale = weight[i] * (1.0F / std::sqrt(var[i] + kBatchNormEps));
      norm.scale.push_back(scale);
      norm.shift.push_back(bias[i] - mean[i] * scale);
    }
    return norm;
  }

  ConvWeights conv(const std::string& prefix, int in, int out, int kernel_f, int kernel_t) {
    ConvWeights conv;
    conv.in_channels = in;
    conv.out_channels = out;
    conv.kernel_f = kernel_f;
    conv.kernel_t = kernel_t;
    conv.weight = take(prefix + ".weight", {out, in, kernel_f, kernel_t});
    return conv;
  }

  AttentionWeights attention(const std::string& prefix, int dim, int heads, int head_dim) {
    AttentionWeights attn;
    attn.heads = heads;
    attn.head_dim = head_dim;
    const int inner = heads * head_dim;
    attn.norm_gamma = take(prefix + ".norm.gamma", {dim});
    // Queries, keys and values share one projection, hence three times the inner width: 1536
    // outputs for 16 heads of 32.
    attn.to_qkv = linear(prefix + ".to_qkv", dim, 3 * inner, false);
    attn.to_gates = linear(prefix + ".to_gates", dim, heads, true);
    attn.to_out = linear(prefix + ".to_out.0", inner, dim, false);
    attn.rotary_freqs = take(prefix + ".rotary_embed.freqs", {head_dim / 2});
    // One rotary embedding is shared by every attention of the network.
    if (rotary_freqs_.empty()) rotary_freqs_ = attn.rotary_freqs;
    // The comparison is exact, float by float, against the first attention loaded.
    if (attn.rotary_freqs != rotary_freqs_)
      fail(fmt::format("\"{}\" has rotary frequencies of its own", prefix));
    return attn;
  }

  FeedForwardWeights feed_forward(const std::string& prefix, int dim, int inner) {
    FeedForwardWeights ff;
    ff.norm_gamma = take(prefix + ".net.0.gamma", {dim});
    ff.in = linear(prefix + ".net.1", dim, inner, true);
    ff.out = linear(prefix + ".net.4", inner, dim, true);
    return ff;
  }

 private:
  TensorStore& store_;
  std::vector<float> rotary_freqs_;
};

}  // namespace

ModelConfig read_model_config(const PickleObject& hyper) {
  ModelConfig config;
  read_int(hyper, "spect_dim", config.spect_dim);
  read_int(hyper, "transformer_dim", config.transformer_dim);
  read_int(hyper, "ff_mult", config.ff_mult);
  read_int(hyper, "n_layers", config.n_layers);
  read_int(hyper, "head_dim", config.head_dim);
  read_int(hyper, "stem_dim", config.stem_dim);
  read_bool(hyper, "sum_head", config.sum_head);
  read_bool(hyper, "partial_transformers", config.partial_transformers);
  if (config.spect_dim != kMelBands) {
    fail(fmt::format("spect_dim {} (the front end makes {} mel bands)", config.spect_dim, kMelBands));
  }
  if (config.head_dim % 2 != 0) fail(fmt::format("head_dim {} is odd", config.head_dim));
  if (config.transformer_dim % config.head_dim != 0) {
    fail(fmt::format("transformer_dim {} is not a multiple of head_dim {}", config.transformer_dim,
                     config.head_dim));
  }
  // Each front-end block doubles the width, so testing the first width is enough: a multiple of
  // head_dim stays one.
  if (config.partial_transformers && config.stem_dim % config.head_dim != 0) {
    fail(fmt::format("stem_dim {} is not a multiple of head_dim {}", config.stem_dim, config.head_dim));
  }
  // Three blocks bring stem_dim to eight times its value, so the first bound keeps the last block
  // within kMaxWidth. The second divides instead of multiplying, so no product can overflow before
  // it is tested; at width 512, ff_mult may reach 128.
  if (config.stem_dim > kMaxWidth / 8 || config.ff_mult > kMaxWidth / config.transformer_dim) {
    fail("layer widths out of range");
  }
  return config;
}

BeatThisWeights load_weights(Checkpoint checkpoint) {
  BeatThisWeights w;
  w.config = read_model_config(*checkpoint.hyper_parameters);
  const ModelConfig& c = w.config;
  TensorStore store(std::move(checkpoint.state_dict));
  Loader load(store);

  w.stem_bn1d = load.batch_norm("frontend.stem.bn1d", c.spect_dim);
  w.stem_conv = load.conv("frontend.stem.conv2d", 1, c.stem_dim, 4, 3);
  w.stem_bn2d = load.batch_norm("frontend.stem.bn2d", c.stem_dim);
  int dim = c.stem_dim;
  // The stem turns 128 bands into 32 and the blocks halve them to 16, 8 and 4, while the default
  // width goes 32, 64, 128, 256. frontend_linear then reads 256 * 4 = 1024 values per frame. This
  // must agree with the band arithmetic in run_network.
  int bands = c.spect_dim / 4;
  for (int b = 0; b < 3; ++b) {
    const std::string prefix = fmt::format("frontend.blocks.{}", b);
    FrontendBlockWeights block;
    block.partial = c.partial_transformers;
    if (block.partial) {
      const int heads = dim / c.head_dim;
      block.attn_f = load.attention(prefix + ".partial.attnF", dim, heads, c.head_dim);
      // The inner width here is a fixed four times dim; ff_mult applies only to the transformer
      // layers further down.
      block.ff_f = load.feed_forward(prefix + ".partial.ffF", dim, 4 * dim);
      block.attn_t = load.attention(prefix + ".partial.attnT", dim, heads, c.head_dim);
      block.ff_t = load.feed_forward(prefix + ".partial.ffT", dim, 4 * dim);
    }
    block.conv = load.conv(prefix + ".conv2d", dim, 2 * dim, 2, 3);
    block.norm = load.batch_norm(prefix + ".norm", 2 * dim);
    w.blocks.push_back(std::move(block));
    dim *= 2;
    bands /= 2;
  }
  w.frontend_linear = load.linear("frontend.linear", dim * bands, c.transformer_dim, true);
  const int heads = c.transformer_dim / c.head_dim;
  for (int l = 0; l < c.n_layers; ++l) {
    const std::string prefix = fmt::format("transformer_blocks.layers.{}", l);
    TransformerLayerWeights layer;
    layer.attn = load.attention(prefix + ".0", c.transformer_dim, heads, c.head_dim);
    layer.ff = load.feed_forward(prefix + ".1", c.transformer_dim, c.transformer_dim * c.ff_mult);
    w.layers.push_back(std::move(layer));
  }
  w.final_norm_gamma = load.take("transformer_blocks.norm.gamma", {c.transformer_dim});
  w.head = load.linear("task_heads.beat_downbeat_lin", c.transformer_dim, 2, true);
  // Must follow the last take, since whatever is still in the store now counts as a tensor the
  // network does not have.
  store.expect_all_taken();
  return w;
}

}  // namespace kestrun::beat_this

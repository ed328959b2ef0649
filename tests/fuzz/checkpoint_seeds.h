/*
 * Builds named checkpoints as byte strings in memory: tensors and hyperparameters go through
 * checkpoint_file, and the callers write the results to disk or feed them to the fuzz target. The
 * first entry matters, since the seed test truncates and alters seeds.front().
 */
#pragma once

// The fuzzer's starting inputs made without PyTorch: small checkpoints of
// every tensor kind the reader knows, in the layouts PyTorch and other zip
// writers use. scripts/fuzz.sh adds checkpoints saved by PyTorch.

#include <string>
#include <utility>
#include <vector>

#include "analysis/beat_this/checkpoint_builder.h"

namespace kestrun::test {

inline std::vector<std::pair<std::string, std::string>> checkpoint_seeds() {
  TestTensor transposed = float_tensor({3, 2}, {9, 0, 1, 2, 3, 4, 5});
  // With these strides element (i, j) sits at data[1 + i + 3 * j], so the rows read 0 3, 1 4, 2 5
  // and the leading 9 lies outside the tensor.
  transposed.stride = {1, 3};
  transposed.offset = 1;
  TestTensor half;
  half.storage_type = "HalfStorage";
  half.shape = {2, 2};
  half.data = half_bytes({0x3C00, 0xB800, 0x0001, 0x7BFF});
  TestTensor count;
  count.storage_type = "LongStorage";
  count.data = std::string(8, '\0');
  const std::vector<std::pair<std::string, TestTensor>> tensors = {
      {"model.frontend._orig_mod.stem.bn1d.weight", float_tensor({4}, {1, 2, 3, 4})},
      {"model.frontend.linear.weight", transposed},
      {"model.task_heads.beat_downbeat_lin.bias", half},
      {"model.frontend.stem.bn1d.num_batches_tracked", count},
  };
  const HyperParameters hyper = [](PickleWriter& p) {
    p.text("spect_dim").integer(128).text("transformer_dim").integer(64).text("head_dim").integer(16);
    p.text("stem_dim").integer(16).text("n_layers").integer(2).text("sum_head").boolean(false);
    p.text("lr").real(0.0008).text("dropout").empty_dict().mark().text("frontend").real(0.1).setitems();
    // The cast makes the shift 64 bits wide; 1 << 40 would overflow an int.
    p.text("fold").none().text("big").integer(std::int64_t{1} << 40);
  };
  return {
      {"pytorch_layout.ckpt", checkpoint_file(tensors, hyper)},
      {"plain_zip.ckpt", checkpoint_file(tensors, hyper, {false, false})},
      {"empty_state.ckpt", checkpoint_file({}, {})},
      {"one_tensor.ckpt",
       checkpoint_file({{"model.transformer_blocks.norm.gamma", float_tensor({2}, {1, 1})}})},
  };
}

}  // namespace kestrun::test

#pragma once

// The tensors of a state dictionary, taken one by one by the model that
// needs them, each checked for its expected shape.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "analysis/beat_this/checkpoint.h"

namespace kestrun::beat_this {

class TensorStore {
 public:
  // Names are those of the model itself: every "model." (the Lightning
  // module's attribute) and "_orig_mod." (left by compiled submodules) is
  // removed, as the published loader does. Throws "CheckpointError" when two
  // names become one.
  explicit TensorStore(std::map<std::string, Tensor> state_dict);

  bool contains(const std::string& name) const { return tensors_.contains(name); }

  // The values of the float tensor `name`, which must have exactly `shape`.
  // Throws "CheckpointError" when it is missing, of another shape, or int64.
  std::vector<float> take(const std::string& name, std::initializer_list<std::int64_t> shape);

  // Drops `name` if present (tensors the model does not use).
  void discard(const std::string& name);

  // Throws "CheckpointError" naming the tensors nobody took.
  void expect_all_taken() const;

 private:
  std::map<std::string, Tensor> tensors_;
};

}  // namespace kestrun::beat_this

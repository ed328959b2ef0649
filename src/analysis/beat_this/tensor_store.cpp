/*
 * Holds state dictionary tensors under their shortened names and hands their values over once. The
 * constructor fills the map, take and discard remove entries from it, and expect_all_taken called
 * last turns whatever remains into an error.
 */
#include "analysis/beat_this/tensor_store.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/errors.h"

namespace kestrun::beat_this {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw KestrunError(ErrorKind::invalid_checkpoint, "checkpoint: " + what);
}

// The search resumes where the text was cut, so "model._orig_mod.a" loses "model." in the first
// call and "_orig_mod." in the second, leaving "a".
std::string without(std::string name, const std::string& part) {
  for (auto at = name.find(part); at != std::string::npos; at = name.find(part, at))
    name.erase(at, part.size());
  return name;
}

}  // namespace

TensorStore::TensorStore(std::map<std::string, Tensor> state_dict) {
  for (auto& entry : state_dict) {
    const std::string own = without(without(entry.first, "model."), "_orig_mod.");
    if (!tensors_.emplace(own, std::move(entry.second)).second)
      fail(fmt::format("two tensors named \"{}\"", own));
  }
}

std::vector<float> TensorStore::take(const std::string& name, std::initializer_list<std::int64_t> shape) {
  const auto found = tensors_.find(name);
  if (found == tensors_.end()) fail(fmt::format("tensor \"{}\" is missing", name));
  const Tensor& tensor = found->second;
  // Comparing both ranges by their ends makes a different number of dimensions fail too.
  if (!std::equal(tensor.shape.begin(), tensor.shape.end(), shape.begin(), shape.end())) {
    fail(fmt::format("tensor \"{}\" has shape ({}), expected ({})", name, fmt::join(tensor.shape, ", "),
                     fmt::join(shape, ", ")));
  }
  if (tensor.type == ElementType::Int64) fail(fmt::format("tensor \"{}\" holds integers", name));
  // The values must be moved out before erase, which destroys the tensor. A failed check above
  // leaves the store unchanged.
  std::vector<float> values = std::move(found->second.values);
  tensors_.erase(found);
  return values;
}

void TensorStore::discard(const std::string& name) { tensors_.erase(name); }

void TensorStore::expect_all_taken() const {
  if (tensors_.empty()) return;
  std::vector<std::string> names;
  for (const auto& [name, tensor] : tensors_) names.push_back(name);
  fail(fmt::format("unexpected tensors: {}", fmt::join(names, ", ")));
}

}  // namespace kestrun::beat_this

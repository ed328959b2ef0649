#pragma once

// A strict reader of the pickles that PyTorch writes as the "data.pkl" of a
// checkpoint (pickle protocol 2). It knows only the opcodes such files use
// and only five globals: collections.OrderedDict, the tensor rebuilder
// torch._utils._rebuild_tensor_v2 and the float32, float16 and int64 storage
// types. Nothing in the file is executed: the globals are recognised by name
// and turned into plain values, tensors into descriptions of where their data
// lies. Anything else is refused with a "CheckpointError".

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrun::beat_this {

enum class ElementType { Float32, Float16, Int64 };

// Bytes per element.
std::size_t element_size(ElementType type);
// "float32", "float16", "int64".
const char* element_type_name(ElementType type);

// A tensor as the pickle describes it: which storage (a record of the archive
// named by `storage_key`, holding `storage_numel` elements of `type`), and
// where in it the tensor's elements lie.
struct TensorRef {
  ElementType type = ElementType::Float32;
  std::string storage_key;
  std::uint64_t storage_numel = 0;
  std::uint64_t offset = 0;  // elements from the start of the storage
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> stride;  // elements
};

struct PickleObject {
  enum class Kind { None, Bool, Int, Float, String, Tuple, List, Dict, Tensor, Storage, Global };
  Kind kind = Kind::None;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0.0;
  std::string text;                                                          // String; Global: "module.name"
  std::vector<const PickleObject*> items;                                    // Tuple, List
  std::vector<std::pair<const PickleObject*, const PickleObject*>> entries;  // Dict, in insertion order
  TensorRef tensor;  // Tensor; Storage (without offset, shape and stride)

  // The value of `key` in a Dict whose keys are strings; nullptr when absent
  // or when this is not a Dict.
  const PickleObject* find(std::string_view key) const;
};

// Everything one pickle made. Objects refer to each other by pointer; all of
// them live as long as the tree.
class PickleTree {
 public:
  const PickleObject& root() const { return *root_; }

 private:
  friend PickleTree read_pickle(std::span<const std::byte> bytes);
  std::deque<PickleObject> objects_;
  const PickleObject* root_ = nullptr;
};

// Reads one pickle that must fill `bytes` exactly. Throws KestrunError
// "CheckpointError" naming the byte offset and the reason on anything
// outside the accepted subset, and on malformed input.
PickleTree read_pickle(std::span<const std::byte> bytes);

// A short description of an object's kind, for messages ("a dict", "an int").
std::string describe(const PickleObject& object);

}  // namespace kestrun::beat_this

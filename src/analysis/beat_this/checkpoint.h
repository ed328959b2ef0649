#pragma once

// A PyTorch checkpoint as written by torch.save: a zip archive holding the
// pickled object ("<archive>/data.pkl") and one record of raw little-endian
// data per storage ("<archive>/data/<key>"). Reads the hyper-parameters and
// the state dictionary of a PyTorch Lightning checkpoint.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "analysis/beat_this/pickle.h"

namespace kestrun::beat_this {

// A tensor copied out of its storage, dense and row-major.
struct Tensor {
  ElementType type = ElementType::Float32;  // as stored in the file
  std::vector<std::int64_t> shape;
  std::vector<float> values;  // float32 and float16 tensors (float16 converted exactly); empty for int64
};

// The float32 value of an IEEE 754 half-precision number (exact: every half
// is a float).
float half_to_float(std::uint16_t half);

struct Checkpoint {
  PickleTree pickle;
  // The "hyper_parameters" dict of the checkpoint, inside `pickle`.
  const PickleObject* hyper_parameters = nullptr;
  // The "state_dict" tensors by their names in the file.
  std::map<std::string, Tensor> state_dict;
};

// Reads a checkpoint held in memory. Throws KestrunError "CheckpointError"
// with the reason when the archive, the pickle or a tensor is malformed, when
// a tensor does not fit its storage or a storage record has the wrong size,
// when the top level is not a dict with "state_dict" (of tensors) and
// "hyper_parameters" (a dict), or when the data is not little-endian.
Checkpoint read_checkpoint(std::span<const std::byte> file);

// Reads the checkpoint file at `path` (throws "CheckpointError" when it
// cannot be read).
Checkpoint read_checkpoint_file(const std::filesystem::path& path);

}  // namespace kestrun::beat_this

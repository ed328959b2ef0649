#pragma once

// What the checkpoint fuzzer does with one input: read it as a checkpoint
// and build the network's weights from it. Refusals must be CheckpointErrors;
// anything else (another exception, a crash, a sanitizer report) is a finding.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "analysis/beat_this/checkpoint.h"
#include "analysis/beat_this/model_weights.h"
#include "app/core/errors.h"

namespace kestrun::test {

// Returns normally when the input is read or cleanly refused; aborts otherwise.
inline void fuzz_checkpoint_input(const std::uint8_t* data, std::size_t size) {
  try {
    beat_this::load_weights(beat_this::read_checkpoint(std::as_bytes(std::span(data, size))));
  } catch (const KestrunError& error) {
    if (error.kind() != ErrorKind::invalid_checkpoint) std::terminate();
  }
}

}  // namespace kestrun::test

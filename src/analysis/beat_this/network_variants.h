#pragma once

// The network's forward pass, once for each instruction set it is built for.
// layers.cpp and model.cpp are compiled once for the build's own target, in
// namespace isa_base, and on x86-64 builds that allow it
// (KESTRUN_NETWORK_VARIANTS) once more for x86-64-v3 and x86-64-v4, each in a
// namespace of its own with an Eigen of its own. Each of those extra builds is
// linked into one object whose symbols are all local but its forward_pass, so
// that no code built for a larger instruction set can stand in for the same
// template or inline function elsewhere in the program.

#include <span>

#include "analysis/beat_this/model.h"
#include "analysis/beat_this/model_weights.h"

namespace kestrun::beat_this {

namespace isa_base {
FrameLogits forward_pass(const BeatThisWeights& weights, std::span<const float> spectrogram);
}  // namespace isa_base

namespace isa_v3 {
FrameLogits forward_pass(const BeatThisWeights& weights, std::span<const float> spectrogram);
}  // namespace isa_v3

namespace isa_v4 {
FrameLogits forward_pass(const BeatThisWeights& weights, std::span<const float> spectrogram);
}  // namespace isa_v4

}  // namespace kestrun::beat_this

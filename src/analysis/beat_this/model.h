#pragma once

// The Beat This! network's forward pass on one excerpt of a log-mel
// spectrogram.

#include <span>
#include <string_view>
#include <vector>

#include "analysis/beat_this/model_weights.h"

namespace kestrun::beat_this {

// Per-frame logits (log-odds) of a beat and of a downbeat.
struct FrameLogits {
  std::vector<float> beat;
  std::vector<float> downbeat;
};

// The instruction sets the network's arithmetic can be built for: the
// build's own target, x86-64-v3 (AVX2, FMA) and x86-64-v4 (AVX-512).
enum class InstructionSet { base, x86_64_v3, x86_64_v4 };

// Names as -march spells them: "base" for the build's own target,
// "x86-64-v3", "x86-64-v4".
std::string_view instruction_set_name(InstructionSet set);

// Environment variable that makes run_network use the named instruction set
// (instruction_set_name) when this build has it and this machine runs it:
// for benchmarks. Anything else: the best one.
inline constexpr const char* kNetworkIsaEnv = "KESTRUN_NETWORK_ISA";

// The instruction sets this build has the network for and this machine
// runs, the build's own target first and the best last.
std::vector<InstructionSet> usable_instruction_sets();

// The one run_network uses: the best usable, unless KESTRUN_NETWORK_ISA
// names another usable one.
InstructionSet network_instruction_set();

// Runs the network on `spectrogram`: frames x 128 mel bands, row-major, one
// frame after another, with the arithmetic built for
// network_instruction_set(). Runs on the work pool's threads; the result does
// not depend on how many run. The instruction sets round differently (fused
// multiply-adds, wider sums): their logits agree to about 2e-5.
FrameLogits run_network(const BeatThisWeights& weights, std::span<const float> spectrogram);

namespace detail {

// run_network with the arithmetic built for `set`, which must be usable.
FrameLogits run_network_with(InstructionSet set, const BeatThisWeights& weights,
                             std::span<const float> spectrogram);

}  // namespace detail

}  // namespace kestrun::beat_this

/*
 * Decides at run time which build of the forward pass computes the logits. A set counts as usable
 * once machine_runs accepts it; the usable sets are listed from smallest to largest, one is picked
 * on first use, and run_network passes it to run_network_with, which checks it again before
 * calling that namespace's forward_pass.
 */
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "analysis/beat_this/model.h"
#include "analysis/beat_this/network_variants.h"

namespace kestrun::beat_this {

namespace {

#if KESTRUN_NETWORK_VARIANTS
// GCC knows the levels by name (every feature of the level, and the system's
// support for the wider registers); clang by their main features only.
#if defined(__clang__)
bool runs_v3() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}
bool runs_v4() {
  // The v3 features are required too, since code built for v4 may also use FMA and BMI
  // instructions.
  return runs_v3() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
}
#else
bool runs_v3() { return __builtin_cpu_supports("x86-64-v3") != 0; }
bool runs_v4() { return __builtin_cpu_supports("x86-64-v4") != 0; }
#endif
#endif

bool machine_runs(InstructionSet set) {
#if KESTRUN_NETWORK_VARIANTS
  // __builtin_cpu_supports reads data that this call fills in, which matters if a static
  // initialiser gets here first.
  __builtin_cpu_init();
  switch (set) {
    case InstructionSet::base:
      return true;
    case InstructionSet::x86_64_v3:
      return runs_v3();
    case InstructionSet::x86_64_v4:
      return runs_v4();
  }
  return false;
#else
  return set == InstructionSet::base;
#endif
}

InstructionSet chosen_instruction_set() {
  const std::vector<InstructionSet> usable = usable_instruction_sets();
  if (const char* name = std::getenv(kNetworkIsaEnv); name != nullptr) {
    for (const InstructionSet set : usable) {
      // With base and v3 usable, the name "x86-64-v4" matches nothing, so the loop runs out and v3
      // is returned below.
      if (instruction_set_name(set) == name) return set;
    }
  }
  // Never empty, because machine_runs accepts base in every build.
  return usable.back();
}

}  // namespace

std::string_view instruction_set_name(InstructionSet set) {
  switch (set) {
    case InstructionSet::base:
      return "base";
    case InstructionSet::x86_64_v3:
      return "x86-64-v3";
    case InstructionSet::x86_64_v4:
      return "x86-64-v4";
  }
  return "base";
}

std::vector<InstructionSet> usable_instruction_sets() {
  std::vector<InstructionSet> usable;
  // The order matters: chosen_instruction_set takes the last usable entry as the best.
  for (const InstructionSet set :
       {InstructionSet::base, InstructionSet::x86_64_v3, InstructionSet::x86_64_v4}) {
    if (machine_runs(set)) usable.push_back(set);
  }
  return usable;
}

InstructionSet network_instruction_set() {
  // Initialised once, even with concurrent first calls; later changes to the environment variable
  // have no effect.
  static const InstructionSet chosen = chosen_instruction_set();
  return chosen;
}

FrameLogits run_network(const BeatThisWeights& weights, std::span<const float> spectrogram) {
  return detail::run_network_with(network_instruction_set(), weights, spectrogram);
}

FrameLogits detail::run_network_with(InstructionSet set, const BeatThisWeights& weights,
                                     std::span<const float> spectrogram) {
  // Callers may pass a set directly, and running unsupported instructions would kill the process
  // instead of throwing.
  if (!machine_runs(set)) {
    throw std::invalid_argument("run_network: this build or machine has no " +
                                std::string(instruction_set_name(set)) + " network");
  }
#if KESTRUN_NETWORK_VARIANTS
  if (set == InstructionSet::x86_64_v3) return isa_v3::forward_pass(weights, spectrogram);
  if (set == InstructionSet::x86_64_v4) return isa_v4::forward_pass(weights, spectrogram);
#endif
  return isa_base::forward_pass(weights, spectrogram);
}

}  // namespace kestrun::beat_this

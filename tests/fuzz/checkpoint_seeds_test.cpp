// The fuzzer's seeds, and every truncation and single-byte change of one,
// are read or refused with a CheckpointError: a quick, deterministic share
// of what scripts/fuzz.sh explores at length.

#include <gtest/gtest.h>

#include "fuzz/checkpoint_fuzz_target.h"
#include "fuzz/checkpoint_seeds.h"

namespace kestrun::test {
namespace {

void run(const std::string& input) {
  fuzz_checkpoint_input(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(CheckpointFuzzSeeds, AreReadOrRefusedCleanlyWithEveryTruncationAndByteChange) {
  const auto seeds = checkpoint_seeds();
  for (const auto& [name, bytes] : seeds) run(bytes);
  const std::string& seed = seeds.front().second;
  for (std::size_t keep = 0; keep < seed.size(); ++keep) run(seed.substr(0, keep));
  for (std::size_t at = 0; at < seed.size(); ++at) {
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string changed = seed;
      changed[at] = static_cast<char>(changed[at] ^ flip);
      run(changed);
    }
  }
}

}  // namespace
}  // namespace kestrun::test

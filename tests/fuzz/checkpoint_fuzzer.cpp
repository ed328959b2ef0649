// libFuzzer entry for the checkpoint reader (built by scripts/fuzz.sh).

#include "fuzz/checkpoint_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrun::test::fuzz_checkpoint_input(data, size);
  return 0;
}

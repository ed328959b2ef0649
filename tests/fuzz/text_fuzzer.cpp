// libFuzzer entry of one text fuzz target: KESTRUN_FUZZ_ENTRY names its
// function (see CMakeLists.txt; built by scripts/fuzz.sh).

#include "fuzz/text_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrun::test::KESTRUN_FUZZ_ENTRY(kestrun::test::FuzzInput(data, size));
  return 0;
}

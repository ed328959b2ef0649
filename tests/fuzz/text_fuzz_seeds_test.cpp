// Every text fuzz target over its seed corpus, and over every truncation of
// each seed: a quick, deterministic share of what scripts/fuzz.sh explores at
// length. A broken promise aborts the test program, as it stops the fuzzer.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/text_fuzz_targets.h"
#include "support/test_support.h"

namespace kestrun::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> seed_files(std::string_view target) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(KESTRUN_FUZZ_SEEDS) / target)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

TEST(TextFuzzSeeds, EveryTargetReadsItsSeedsAndTheirTruncations) {
  for (const auto& target : kTextFuzzTargets) {
    SCOPED_TRACE(std::string(target.name));
    const auto files = seed_files(target.name);
    EXPECT_GE(files.size(), 3u) << "seed corpus of " << target.name;
    for (const auto& file : files) {
      const std::string seed = read_bytes(file);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(seed.data());
      for (std::size_t keep = 0; keep <= seed.size(); ++keep) target.entry(FuzzInput(bytes, keep));
    }
  }
}

}  // namespace
}  // namespace kestrun::test

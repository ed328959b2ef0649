#pragma once

// Answers of the published Beat This! package (PyTorch) from
// tests/python/beat_this_reference.py, run by the interpreter of the torch
// reference venv named by the KESTRUN_TORCH_PYTHON cache variable.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/process.h"

namespace kestrun::test {

inline bool torch_reference_configured() { return !std::string(KESTRUN_TORCH_PYTHON).empty(); }

// Skips the test when no torch reference is configured (the test scripts
// always configure it).
#define KESTRUN_REQUIRE_TORCH_REFERENCE()                                                           \
  do {                                                                                              \
    if (!::kestrun::test::torch_reference_configured()) {                                           \
      GTEST_SKIP() << "no PyTorch reference configured: set KESTRUN_TORCH_PYTHON to the python of " \
                      "the venv made by scripts/setup_torch_reference.sh";                          \
    }                                                                                               \
  } while (false)

// The JSON that beat_this_reference.py prints for `args`.
inline nlohmann::json torch_reference(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KESTRUN_TORCH_PYTHON,
                                   std::string(KESTRUN_TEST_SCRIPTS) + "/beat_this_reference.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.capture_stderr = true;
  const ProcessResult result = run_process(argv, options);
  if (result.exit_code != 0) throw std::runtime_error("beat_this_reference.py failed: " + result.err);
  return nlohmann::json::parse(result.out);
}

}  // namespace kestrun::test

#pragma once

// Answers of the published Beat This! package (PyTorch) from
// tests/python/beat_this_reference.py, stored or run by the interpreter of the
// torch reference venv named by the KESTRUN_TORCH_PYTHON cache variable.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/process.h"
#include "support/reference_store.h"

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

// The JSON that beat_this_reference.py prints for `args`, computed now by the
// installed package: for the few tests that catch a change of the package
// itself.
inline nlohmann::json live_torch_reference(const std::vector<std::string>& args) {
  return run_reference_script(KESTRUN_TORCH_PYTHON,
                              std::string(KESTRUN_TEST_SCRIPTS) + "/beat_this_reference.py", args);
}

// The JSON that beat_this_reference.py prints for `args`, as stored for these
// very inputs (see support/reference_store.h); while recording, computed and
// stored. The checkpoint a "checkpoint OUT ..." request writes is stored too
// (its answer without the path), and put at OUT again.
inline nlohmann::json torch_reference(const std::vector<std::string>& args) {
  static const ReferenceStore store("beat_this");
  const bool writes_checkpoint = args.size() >= 2 && args[0] == "checkpoint";
  std::vector<std::string> fields = args;
  if (writes_checkpoint) fields[1] = std::filesystem::path(args[1]).filename().string();
  if (!recording_references()) {
    const std::string key = reference_key(fields);
    nlohmann::json answer = store.answer(key);
    if (writes_checkpoint) {
      store.restore_output(key, args[1]);
      answer["path"] = args[1];
    }
    return answer;
  }
  static const bool versions_saved = [] {
    store.save_versions(live_torch_reference({"versions"}));
    return true;
  }();
  (void)versions_saved;
  const std::string key = reference_key(fields);
  const nlohmann::json answer = live_torch_reference(args);
  // The checkpoint's folder is this run's own: it is not stored.
  nlohmann::json stored = answer;
  stored.erase("path");
  store.save(key, stored, writes_checkpoint ? std::optional<std::filesystem::path>(args[1]) : std::nullopt);
  return answer;
}

}  // namespace kestrun::test

#pragma once

// Awkward input on the command line, as a table of cases: each case makes
// its own files in a fresh folder of the user's, runs "kestrun-cli generate"
// and checks the exit status, the message, and that every file the user had
// is still there with the same bytes and permissions.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kestrun::test {

// A fresh folder of the user's files: song.wav (4 s of clicks at 120 BPM), good.mp4 (4 s at
// 25 fps) and out/.
class UserFolder {
 public:
  UserFolder();
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

struct CliOutcome;

struct CliCase {
  std::string name;  // letters, digits and underscores: it names the test
  // Makes the case's own files and returns the arguments after "generate".
  std::function<std::vector<std::string>(const UserFolder&)> setup;
  int exit_code;
  std::string message;  // on standard error for exit 2, in the log otherwise
  // "NAME=value" entries; "{folder}" in them stands for the user folder.
  std::vector<std::string> env = {};
  std::vector<std::string> may_change = {};  // files the run may rewrite
  // Further checks of what the run left in the user folder, when it needs them.
  std::function<void(const UserFolder&)> check = {};
  // Further checks of what the run wrote to standard output and error.
  std::function<void(const CliOutcome&)> check_run = {};
};

// Runs the case and reports every difference from what it expects.
void check_cli_case(const CliCase& c);

// For INSTANTIATE_TEST_SUITE_P: the case's name as the test's.
std::string cli_case_name(const ::testing::TestParamInfo<CliCase>& info);

struct CliOutcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// kestrun-cli with `args`, under `env` ("NAME=value" entries) added to this
// process's environment.
CliOutcome run_cli_env(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace kestrun::test

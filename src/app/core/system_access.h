#pragma once

// What the output folder choice and the hand-off to Resolve ask of the
// operating system, as replaceable functions: every system's branch runs in
// tests on any machine with fakes, and real_system() serves this one.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/platform.h"
#include "app/core/process_types.h"

namespace kestrun {

struct SystemAccess {
  Platform platform = current_platform();
  std::function<std::string()> home_dir;
  std::function<std::string()> temp_dir;
  std::function<std::optional<std::string>(const std::string& name)> env;
  // A value under HKEY_CURRENT_USER\{key}; absent when it cannot be read.
  std::function<std::optional<std::string>(const std::string& key, const std::string& name)> registry_value;
  // Runs a program and waits.
  std::function<ProcessResult(const std::vector<std::string>& argv, const ProcessOptions& options)> run;
  std::function<bool(const std::string& path)> is_dir;
  // Exists, is a folder and passes the system's write-access test.
  std::function<bool(const std::string& path)> is_writable_dir;
  std::function<bool(const std::string& path)> file_exists;
  // Starts a program without waiting; throws when it cannot be started.
  std::function<void(const std::vector<std::string>& argv)> start_detached;
  // Starts a program and waits up to `wait_s` seconds for it: its exit
  // status when it ended by then (minus the signal number when a signal
  // ended it), nullopt when it still runs, in which case it is left running.
  // Throws when it cannot be started.
  std::function<std::optional<int>(const std::vector<std::string>& argv, double wait_s)>
      start_and_wait_briefly;
  // Opens a file with the application associated with its type (Windows);
  // throws on failure.
  std::function<void(const std::string& path)> open_with_associated_app;
};

// "%NAME%" replaced by the variable's value; unknown names stay as written
// (as Windows expands registry paths such as "%USERPROFILE%\Desktop").
std::string expand_env_vars(const std::string& text, const SystemAccess& system);

// Path text in the system's own form: components joined with "\" on Windows,
// "/" elsewhere.
char path_separator(Platform platform);
// "/", and on Windows also "\".
bool is_path_separator(char c, Platform platform);
std::string join_path(const std::string& folder, const std::string& name, Platform platform);

// Folder part of a path ("" when there is none).
std::string parent_path(const std::string& path, Platform platform);

// The path made absolute (relative to the current folder); Windows paths
// with a drive letter or a UNC prefix are already absolute.
std::string absolute_path(const std::string& path, Platform platform);

}  // namespace kestrun

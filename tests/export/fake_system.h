/*
 * Replaces the operating system in tests with plain data. A test fills the fields, passes the
 * result of access() to the code under test, then reads back the recorded runs, starts, waits and
 * opened paths. The function objects work on the fields of the struct itself, so most settings may
 * still change after access() was called.
 */
#pragma once

// A scripted operating system for the output folder and hand-off tests.

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/core/system_access.h"

namespace kestrun::test {

struct FakeSystem {
  Platform platform = Platform::Linux;
  std::string home;
  std::string temp = "/tmp";
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> registry;  // value name -> value, under the shell folders key
  bool registry_throws = false;
  std::set<std::string> dirs;      // existing folders
  std::set<std::string> writable;  // existing writable folders
  std::set<std::string> files;
  // Result of xdg-user-dir; absent: the command does not exist.
  std::optional<ProcessResult> xdg;
  std::set<std::string> unstartable;  // programs that fail to start
  bool open_fails = false;
  // Exit status that start_and_wait_briefly reports per program (0 when not
  // listed); nullopt: the program still runs after the wait.
  std::map<std::string, std::optional<int>> exit_status;
  std::vector<double> waits;  // how long each start_and_wait_briefly waited at most

  std::vector<std::vector<std::string>> runs;
  std::vector<ProcessOptions> run_options;
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> opened;

  // The lambdas capture this, so the FakeSystem must outlive the SystemAccess returned here. A
  // copy of the struct is not followed: calls keep reading and recording in the original.
  SystemAccess access() {
    SystemAccess s;
    // Copied once, unlike the settings that the lambdas look up at call time, so platform must be
    // set before access() is called.
    s.platform = platform;
    s.home_dir = [this] { return home; };
    s.temp_dir = [this] { return temp; };
    s.env = [this](const std::string& name) -> std::optional<std::string> {
      const auto found = env.find(name);
      if (found == env.end()) return std::nullopt;
      return found->second;
    };
    s.registry_value = [this](const std::string& key, const std::string& name) -> std::optional<std::string> {
      if (registry_throws) throw std::runtime_error("registry unavailable");
      if (key != "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders") {
        return std::nullopt;
      }
      const auto found = registry.find(name);
      if (found == registry.end()) return std::nullopt;
      return found->second;
    };
    s.run = [this](const std::vector<std::string>& argv, const ProcessOptions& options) {
      // Recorded before the check, so runs also holds an attempt that throws; the two start
      // functions below record only programs that did start.
      runs.push_back(argv);
      run_options.push_back(options);
      if (!xdg) throw KestrunError(ErrorKind::tool_start, "cannot start \"" + argv.front() + "\"");
      return *xdg;
    };
    s.is_dir = [this](const std::string& path) { return dirs.count(path) > 0; };
    s.is_writable_dir = [this](const std::string& path) {
      // An entry in writable alone is not enough: the path must also be in dirs.
      return dirs.count(path) > 0 && writable.count(path) > 0;
    };
    s.file_exists = [this](const std::string& path) { return files.count(path) > 0; };
    s.start_detached = [this](const std::vector<std::string>& argv) {
      if (unstartable.count(argv.front()) > 0) {
        throw KestrunError(ErrorKind::tool_start, "cannot start \"" + argv.front() + "\"");
      }
      started.push_back(argv);
    };
    s.start_and_wait_briefly = [this](const std::vector<std::string>& argv,
                                      double wait_s) -> std::optional<int> {
      if (unstartable.count(argv.front()) > 0) {
        throw KestrunError(ErrorKind::tool_start, "cannot start \"" + argv.front() + "\"");
      }
      started.push_back(argv);
      waits.push_back(wait_s);
      const auto found = exit_status.find(argv.front());
      // A missing entry means exit status 0, while a stored nullopt is passed on as "still
      // running".
      return found == exit_status.end() ? std::optional<int>(0) : found->second;
    };
    s.open_with_associated_app = [this](const std::string& path) {
      if (open_fails) throw std::runtime_error("no application is associated");
      opened.push_back(path);
    };
    return s;
  }

  // Parent folders are not added. Adding a path again with can_write false does not take back an
  // earlier writable entry.
  void add_dir(const std::string& path, bool can_write = true) {
    dirs.insert(path);
    if (can_write) writable.insert(path);
  }
};

}  // namespace kestrun::test

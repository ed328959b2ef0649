/*
 * Builds the table of operating-system calls that other code works through, backed by the C
 * library, std::filesystem and the process functions. The lambdas capture nothing, so environment,
 * folders and files are looked up at each call, not when the table is made. File and folder
 * queries answer false on an error, while exceptions from process starts pass through to the
 * caller.
 */
#include "media/real_system.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/core/errors.h"
#include "media/process.h"

namespace kestrun {

namespace fs = std::filesystem;

namespace {

std::string home_of_this_user() {
  // An empty HOME counts as unset, so the lookup goes on to the user database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

}  // namespace

SystemAccess real_system() {
  SystemAccess system;
  system.platform = current_platform();
  system.home_dir = home_of_this_user;
  system.temp_dir = [] {
    // With an error_code the lookup reports failure here instead of throwing, and /tmp stands in.
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    return ec ? std::string("/tmp") : temp.string();
  };
  system.env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  system.registry_value = [](const std::string&, const std::string&) -> std::optional<std::string> {
    return std::nullopt;
  };
  system.run = [](const std::vector<std::string>& argv, const ProcessOptions& options) {
    return run_process(argv, options);
  };
  system.is_dir = [](const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
  };
  system.is_writable_dir = [](const std::string& path) {
    std::error_code ec;
    // access() tests the permission for the real user id, and runs only once the path is known to
    // be a folder.
    return fs::is_directory(path, ec) && ::access(path.c_str(), W_OK) == 0;
  };
  system.file_exists = [](const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
  };
  system.start_detached = [](const std::vector<std::string>& argv) { start_process_detached(argv); };
  system.start_and_wait_briefly = [](const std::vector<std::string>& argv, double wait_s) {
    return start_and_wait_briefly(argv, wait_s);
  };
  system.open_with_associated_app = [](const std::string&) {
    throw KestrunError(ErrorKind::os_error,
                       "opening a file with its associated application is not available here");
  };
  return system;
}

}  // namespace kestrun

/*
 * Supplies the real operating system behind SystemAccess, a set of callbacks that callers can
 * replace, and the path helpers that work on text. real_system() fills each callback with a POSIX
 * or standard library call. The helpers take the platform as an argument instead of asking the
 * system, so most Windows path rules can be applied on another host.
 */
#include "export/system_access.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/core/errors.h"

namespace kestrun {

namespace fs = std::filesystem;

namespace {

std::string home_of_this_user() {
  // An empty HOME counts as unset; the user database is asked next, and the root folder is the
  // last resort.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

bool is_windows_absolute(const std::string& path) {
  // A drive letter and colon are enough, so "C:" passes without a separator after it.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  const bool unc = path.size() >= 2 && is_path_separator(path[0], Platform::Windows) &&
                   is_path_separator(path[1], Platform::Windows);
  return drive || unc;
}

}  // namespace

SystemAccess real_system() {
  SystemAccess system;
  system.platform = current_platform();
  system.home_dir = home_of_this_user;
  system.temp_dir = [] {
    // The error_code overloads used in these callbacks report failure without throwing: a folder
    // that cannot be examined simply counts as absent.
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    return ec ? std::string("/tmp") : temp.string();
  };
  system.env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  // Reports each value as absent, so callers go on to their other folders.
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
    return fs::is_directory(path, ec) && ::access(path.c_str(), W_OK) == 0;
  };
  system.file_exists = [](const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
  };
  system.start_detached = [](const std::vector<std::string>& argv) { start_process_detached(argv); };
  system.open_with_associated_app = [](const std::string&) {
    throw KestrunError("OSError", "opening a file with its associated application is not available here");
  };
  return system;
}

// Replaces %NAME% references from left to right. With USER set to "ann", "C:\%USER%\x" becomes
// "C:\ann\x". Replaced text is not scanned again, so a percent sign inside a value stays as it is.
std::string expand_env_vars(const std::string& text, const SystemAccess& system) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto open = text.find('%', pos);
    const auto close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
    // A percent sign without a partner ends the loop, and the append below copies it with the rest
    // of the text.
    if (close == std::string::npos) break;
    out.append(text, pos, open - pos);
    const std::string name = text.substr(open + 1, close - open - 1);
    const auto value = name.empty() ? std::nullopt : system.env(name);
    // An unknown name keeps its percent signs, and so does the empty name in "%%".
    out += value ? *value : text.substr(open, close - open + 1);
    pos = close + 1;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool is_path_separator(char c, Platform platform) {
  return c == '/' || (platform == Platform::Windows && c == '\\');
}

char path_separator(Platform platform) { return platform == Platform::Windows ? '\\' : '/'; }

std::string join_path(const std::string& folder, const std::string& name, Platform platform) {
  if (folder.empty()) return name;
  if (is_path_separator(folder.back(), platform)) return folder + name;
  return folder + path_separator(platform) + name;
}

std::string parent_path(const std::string& path, Platform platform) {
  auto end = path.size();
  while (end > 0 && !is_path_separator(path[end - 1], platform)) --end;
  // No separator at all means there is no parent to name.
  if (end == 0) return "";
  // Keep the separator of a root ("/", "C:\").
  auto folder_end = end - 1;
  while (folder_end > 0 && is_path_separator(path[folder_end - 1], platform)) --folder_end;
  // For "/a/b" the result is "/a". For "/a" nothing is left before the separator, and for "C:\x"
  // only the drive is, so there the separator stays and the results are "/" and "C:\".
  const bool root = folder_end == 0 || (platform == Platform::Windows && folder_end == 2 && path[1] == ':');
  return path.substr(0, root ? end : folder_end);
}

std::string absolute_path(const std::string& path, Platform platform) {
  // Returned unchanged, since a host other than Windows would take "C:\x" for a relative name and
  // put its current directory in front.
  if (platform == Platform::Windows && is_windows_absolute(path)) return path;
  if (platform != Platform::Windows && !path.empty() && path.front() == '/') {
    // Works on the text only: "/a/../b" becomes "/b" without following symbolic links or needing
    // the path to exist.
    return fs::path(path).lexically_normal().string();
  }
  // Relative paths, the empty one included, are resolved against the current directory, so the
  // result depends on when this is called.
  return fs::absolute(fs::path(path)).lexically_normal().string();
}

}  // namespace kestrun

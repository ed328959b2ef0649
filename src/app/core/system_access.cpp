/*
 * Handles path text and environment references for a platform given as a value, so Windows rules
 * can be applied on another system. The separator test underlies joining, splitting and the
 * Windows check for absolute paths. These work on the text alone; only making a relative path
 * absolute consults the current folder.
 */
#include "app/core/system_access.h"

#include <filesystem>
#include <system_error>

namespace kestrun {

namespace fs = std::filesystem;

namespace {

bool is_windows_absolute(const std::string& path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  const bool unc = path.size() >= 2 && is_path_separator(path[0], Platform::Windows) &&
                   is_path_separator(path[1], Platform::Windows);
  return drive || unc;
}

}  // namespace

std::string expand_env_vars(const std::string& text, const SystemAccess& system) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto open = text.find('%', pos);
    // Both percent signs are needed for a reference; a lone one ends the loop and is copied with
    // the tail.
    const auto close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(text, pos, open - pos);
    const std::string name = text.substr(open + 1, close - open - 1);
    // "%%" has an empty name, so it is not looked up and stays as written.
    const auto value = name.empty() ? std::nullopt : system.env(name);
    out += value ? *value : text.substr(open, close - open + 1);
    // The search resumes in the original text, so percent signs inside an inserted value are not
    // expanded again.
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
  // A separator after an empty folder would turn a relative name into one at the root.
  if (folder.empty()) return name;
  if (is_path_separator(folder.back(), platform)) return folder + name;
  return folder + path_separator(platform) + name;
}

// Cuts at the last separator, then drops any separators repeated before it: "/a//b" gives "/a".
// For "/a" and "C:\x" the cut lands on a root, which keeps its separator.
std::string parent_path(const std::string& path, Platform platform) {
  auto end = path.size();
  while (end > 0 && !is_path_separator(path[end - 1], platform)) --end;
  if (end == 0) return "";
  // Keep the separator of a root ("/", "C:\").
  auto folder_end = end - 1;
  while (folder_end > 0 && is_path_separator(path[folder_end - 1], platform)) --folder_end;
  const bool root = folder_end == 0 || (platform == Platform::Windows && folder_end == 2 && path[1] == ':');
  return path.substr(0, root ? end : folder_end);
}

std::string absolute_path(const std::string& path, Platform platform) {
  // Checked by hand because std::filesystem follows the rules of the host, where "C:\x" may count
  // as relative. Such a path is returned without normalizing.
  if (platform == Platform::Windows && is_windows_absolute(path)) return path;
  if (platform != Platform::Windows && !path.empty() && path.front() == '/') {
    return fs::path(path).lexically_normal().string();
  }
  return fs::absolute(fs::path(path)).lexically_normal().string();
}

}  // namespace kestrun

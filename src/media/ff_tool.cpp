/*
 * Finds the program file of a tool by trying places in a fixed order, where the first hit wins:
 * the package folder, "resources" beside the program, the search path, then two common install
 * folders. A bundled copy therefore goes before an installed one. The lookup takes its platform,
 * folders, path and file test from ToolSearch, which system_tool_search fills from the running
 * process.
 */
#include "media/ff_tool.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "app/core/app_folders.h"

namespace kestrun {

namespace fs = std::filesystem;

bool is_executable_regular_file(const fs::path& path) {
  std::error_code ec;
  // The error code form turns a missing or unreadable path into false instead of an exception. The
  // file type is checked too because X_OK also holds for folders that may be entered.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

namespace {

std::vector<std::string> split_search_path(const std::string& path_env, char separator) {
  std::vector<std::string> dirs;
  std::size_t start = 0;
  // Start may equal the length, so a trailing separator still yields an entry: "/a:" gives "/a"
  // and ".".
  while (start <= path_env.size()) {
    const auto end = path_env.find(separator, start);
    const auto piece = path_env.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry means the current folder.
    dirs.push_back(piece.empty() ? "." : piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return dirs;
}

std::optional<std::string> search_path_for(const std::string& file, const ToolSearch& search) {
  // Without this check an empty path would split into one empty entry, and the current folder
  // would be searched.
  if (search.path_env.empty()) return std::nullopt;
  const char separator = search.platform == Platform::Windows ? ';' : ':';
  for (const auto& dir : split_search_path(search.path_env, separator)) {
    const fs::path candidate = fs::path(dir) / file;
    if (search.is_executable_file(candidate)) return candidate.string();
  }
  return std::nullopt;
}

}  // namespace

ToolSearch system_tool_search() {
  ToolSearch search;
  search.platform = current_platform();
  search.program_dir = running_program_dir();
  search.package_dir = installed_data_dir(search.program_dir);
  const char* path = std::getenv("PATH");
  // getenv returns null for an unset variable, which a std::string must not be built from.
  search.path_env = path ? path : "";
  search.is_executable_file = is_executable_regular_file;
  return search;
}

std::string ff_tool(std::string_view name, const ToolSearch& search) {
  std::string bare(name);
  // Outside Windows both names are equal, so the second try of each pair repeats the first.
  const std::string exe = search.platform == Platform::Windows ? bare + ".exe" : bare;

  std::vector<fs::path> candidates;
  if (search.package_dir) {
    candidates.push_back(*search.package_dir / exe);
    candidates.push_back(*search.package_dir / bare);
  }
  candidates.push_back(search.program_dir / "resources" / exe);
  candidates.push_back(search.program_dir / "resources" / bare);
  for (const auto& candidate : candidates) {
    if (search.is_executable_file(candidate)) return candidate.string();
  }

  if (auto hit = search_path_for(exe, search)) return *hit;
  if (auto hit = search_path_for(bare, search)) return *hit;

  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin"}) {
    const fs::path candidate = fs::path(dir) / bare;
    if (search.is_executable_file(candidate)) return candidate.string();
  }
  // A name without a slash makes posix_spawnp search PATH itself, and lets a failed start report
  // how to install ffmpeg.
  return bare;
}

std::string ff_tool(std::string_view name) { return ff_tool(name, system_tool_search()); }

ToolLocator system_tool_locator() {
  return [](std::string_view name) { return ff_tool(name); };
}

}  // namespace kestrun

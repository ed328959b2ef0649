#pragma once

// Finding the ffmpeg family of programs.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/platform.h"

namespace kestrun {

// Where the lookup searches, as data, so that every system's rules can be
// tested anywhere.
struct ToolSearch {
  Platform platform = current_platform();
  // The package's own file folder; only set when running from an installed
  // package (its data folder, "<prefix>/share/kestrun").
  std::optional<std::filesystem::path> package_dir;
  // The folder that holds the main program file.
  std::filesystem::path program_dir;
  // The executable search path, as in the PATH environment variable.
  std::string path_env;
  // True when the path is a regular file that the current user may execute.
  std::function<bool(const std::filesystem::path&)> is_executable_file;
};

// The search as this process sees it: its own folder, PATH and file system.
ToolSearch system_tool_search();

// Regular file that the current user may execute.
bool is_executable_regular_file(const std::filesystem::path& path);

// The program to start for "ffmpeg", "ffprobe" or "ffplay": a path from the
// candidates, a path found on the search path, or the bare tool name.
std::string ff_tool(std::string_view name, const ToolSearch& search);

// Same, for this process; nothing is cached between calls.
std::string ff_tool(std::string_view name);

// The lookup that media code uses; tests and callers may substitute their own.
using ToolLocator = std::function<std::string(std::string_view)>;
ToolLocator system_tool_locator();

}  // namespace kestrun

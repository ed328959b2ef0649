#pragma once

// Handing the written timeline to the user: DaVinci Resolve is started and
// the file is shown in the system's file manager.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/system_access.h"
#include "app/core/types.h"

namespace kestrun {

// Where Resolve is installed on Windows, in order of preference.
inline constexpr std::array<std::string_view, 2> RESOLVE_WINDOWS_PATHS = {
    "C:\\Program Files\\Blackmagic Design\\DaVinci Resolve\\Resolve.exe",
    "C:\\Program Files (x86)\\Blackmagic Design\\DaVinci Resolve\\Resolve.exe"};

// The program and arguments that show a written file in the system's file
// manager: "open -R" selects it in Finder (macOS), "explorer.exe /select,"
// selects it in Explorer (Windows, with the path's separators in Windows
// form), and elsewhere "xdg-open" opens the folder that holds it.
std::vector<std::string> reveal_command(const std::string& path, Platform platform);

// Starts Resolve and reveals `otio_path` (macOS, Windows) or opens its folder
// (Linux and others), without waiting for the programs, and logs the outcome.
// Never throws: a failure is logged and the export still counts as done.
void open_in_resolve_and_reveal(const std::string& otio_path, const SystemAccess& system, const LogSink& log);

}  // namespace kestrun

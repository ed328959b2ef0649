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

// How long the hand-off waits for the file manager's opener to say whether
// it failed; one that still runs then counts as opened.
inline constexpr double kOpenerWaitS = 2.0;

// Starts Resolve and reveals `otio_path` (macOS, Windows) or opens its folder
// (Linux and others), and logs the outcome. Resolve and the macOS and Windows
// revealers are not waited for; xdg-open, which hands the folder on and ends,
// is waited for up to kOpenerWaitS so that its failure is reported as one.
// Never throws: a failure is logged and the export still counts as done.
void open_in_resolve_and_reveal(const std::string& otio_path, const SystemAccess& system, const LogSink& log);

}  // namespace kestrun

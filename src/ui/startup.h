#pragma once

// Start-up pieces of the desktop program that do not need the window.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/core/platform.h"

class QApplication;

namespace kestrun {

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment.
EnvLookup process_env();

// The per-user folder of the diagnostic log: "KestrunFree" in %APPDATA% on
// Windows (relative to the current folder when APPDATA is unset), and
// ~/Library/Logs/KestrunFree everywhere else.
std::filesystem::path log_folder(Platform platform, const EnvLookup& env,
                                 const std::filesystem::path& home);

// Creates the log folder and sends the diagnostic log to "kestrun.log" in it
// and to standard error. When the folder or file cannot be made, the log
// goes to standard error only and the reason is logged there.
void start_diagnostic_log(const std::filesystem::path& folder);

// Dark appearance with a blue accent, for every window built afterwards.
void apply_dark_appearance(QApplication& app);

}  // namespace kestrun

#pragma once

// Where the program finds the files that come with it, in the build tree and
// once installed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/core/platform.h"

namespace kestrun {

// The folder that holds the running program file; the current folder when the
// system does not say.
std::filesystem::path running_program_dir();

// The installed data folder, "<program dir>/../share/kestrun" with symbolic
// links resolved, when that folder exists; nullopt when the program runs from
// somewhere else, such as its build folder. The install rules put the program
// in "<prefix>/bin" and its data in "<prefix>/share/kestrun".
std::optional<std::filesystem::path> installed_data_dir(const std::filesystem::path& program_dir);

// The application's data folder: the installed data folder when there is one,
// else the program's own folder. The model cache and the certificate bundle
// live in it.
std::filesystem::path app_data_dir(const std::filesystem::path& program_dir);

// The same, for this process.
std::filesystem::path app_data_dir();

// Reads one environment variable; nullopt when it is not set.
using EnvValue = std::function<std::optional<std::string>(const std::string& name)>;

// The per-user folder of the window's diagnostic log, each system's usual
// place for it:
// - Windows: "KestrunFree" in %APPDATA% (relative to the current folder when
//   APPDATA is unset);
// - macOS: ~/Library/Logs/KestrunFree;
// - Linux and others: the XDG state folder, $XDG_STATE_HOME/KestrunFree, or
//   ~/.local/state/KestrunFree when that variable is unset, empty or not an
//   absolute path (as the XDG base directory rules say).
std::filesystem::path diagnostic_log_folder(Platform platform, const EnvValue& env,
                                            const std::filesystem::path& home);

}  // namespace kestrun

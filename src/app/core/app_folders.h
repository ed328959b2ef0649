#pragma once

// Where the program finds the files that come with it, in the build tree and
// once installed.

#include <filesystem>
#include <optional>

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

}  // namespace kestrun

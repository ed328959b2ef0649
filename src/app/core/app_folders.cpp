/*
 * Finds the folders the program works with: its own, the one with its data and the one for
 * diagnostic logs. The data folder is the installed share folder beside the program's folder when
 * that exists, else the program's folder itself.
 */
#include "app/core/app_folders.h"

#include <system_error>

namespace kestrun {

namespace fs = std::filesystem;

fs::path running_program_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.parent_path();
  // Reached where /proc/self/exe cannot be read. With the error code, a failure gives an empty
  // path instead of an exception, which installed_data_dir turns away.
  return fs::current_path(ec);
}

std::optional<fs::path> installed_data_dir(const fs::path& program_dir) {
  if (program_dir.empty()) return std::nullopt;
  const fs::path candidate = program_dir / ".." / "share" / "kestrun";
  std::error_code ec;
  if (!fs::is_directory(candidate, ec)) return std::nullopt;
  // ".." is resolved as the system resolves it, after the links before it.
  const fs::path resolved = fs::canonical(candidate, ec);
  return ec ? candidate.lexically_normal() : resolved;
}

fs::path app_data_dir(const fs::path& program_dir) {
  return installed_data_dir(program_dir).value_or(program_dir);
}

fs::path app_data_dir() { return app_data_dir(running_program_dir()); }

fs::path diagnostic_log_folder(Platform platform, const EnvValue& env, const fs::path& home) {
  constexpr const char* kFolder = "KestrunFree";
  switch (platform) {
    case Platform::Windows: {
      const auto appdata = env("APPDATA");
      return appdata ? fs::path(*appdata) / kFolder : fs::path(kFolder);
    }
    case Platform::MacOS:
      return home / "Library" / "Logs" / kFolder;
    case Platform::Linux:
      break;
  }
  // An unset, empty or relative value is ignored in favour of ~/.local/state.
  const auto state = env("XDG_STATE_HOME");
  if (state && !state->empty() && fs::path(*state).is_absolute()) return fs::path(*state) / kFolder;
  return home / ".local" / "state" / kFolder;
}

}  // namespace kestrun

/*
 * Points the neural tracker's weight setting at the bundled folder, leaving the environment alone
 * if the folder is missing or the setting exists.
 */
#include "analysis/model_cache.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "app/core/app_folders.h"

namespace kestrun {

std::filesystem::path bundled_model_cache(const std::filesystem::path& program_dir) {
  return app_data_dir(program_dir) / "model_cache";
}

void apply_model_cache_setting(const std::filesystem::path& program_dir, const EnvAccess& env) {
  const auto folder = bundled_model_cache(program_dir);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  // A variable set to an empty string also counts as set, since getenv then returns a non-null
  // pointer.
  if (env.get(kModelCacheEnv)) return;
  env.set(kModelCacheEnv, folder.string());
}

void apply_model_cache_setting() {
  std::error_code ec;
  // The program folder comes from the running executable, not the working directory; a failed
  // lookup changes nothing.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  apply_model_cache_setting(
      self.parent_path(),
      {[](const std::string& name) -> std::optional<std::string> {
         const char* value = std::getenv(name.c_str());
         return value ? std::optional<std::string>(value) : std::nullopt;
       },
       [](const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 0); }});
}

}  // namespace kestrun

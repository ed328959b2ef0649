#pragma once

// Where the neural beat tracker finds its model weights.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrun {

// Environment variable through which the neural tracker finds cached weights.
inline constexpr const char* kModelCacheEnv = "KESTRUN_MODEL_CACHE";

// Folder of model weights shipped with the application: "model_cache" in its
// data folder (see app_data_dir).
std::filesystem::path bundled_model_cache(const std::filesystem::path& program_dir);

struct EnvAccess {
  std::function<std::optional<std::string>(const std::string&)> get;
  std::function<void(const std::string&, const std::string&)> set;
};

// Points the model cache setting at the bundled folder when that folder exists
// and the user's environment does not already set it. Run once at start-up.
void apply_model_cache_setting(const std::filesystem::path& program_dir, const EnvAccess& env);

// The same, for this process.
void apply_model_cache_setting();

}  // namespace kestrun

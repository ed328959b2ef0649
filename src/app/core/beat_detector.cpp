/*
 * Computes time points inside each bar, and points the model cache environment variable at a
 * folder beside the program when that folder exists and the variable is unset.
 */
#include "app/core/beat_detector.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace kestrun {

namespace {

// Fractions k / parts of each bar, k = 1 .. parts - 1.
int parts_per_bar(const std::string& mode) {
  if (mode == "half") return 2;
  if (mode == "triplet") return 3;
  if (mode == "sextuplet") return 6;
  if (mode == "eighth") return 8;
  // Zero serves "quarter", which takes real beats instead, and unknown modes, whose loop over the
  // parts then never runs, so they yield no points.
  return 0;
}

}  // namespace

std::vector<double> compute_subdivisions(const std::vector<double>& bar_times,
                                         const std::string& mode,
                                         const std::vector<double>& all_beats) {
  std::vector<double> points;
  const int parts = parts_per_bar(mode);
  // Written as i + 1 because size() - 1 would wrap for an empty list; fewer than two bar times
  // give no points.
  for (std::size_t i = 0; i + 1 < bar_times.size(); ++i) {
    const double s = bar_times[i];
    const double e = bar_times[i + 1];
    const double d = e - s;
    if (mode == "quarter") {
      for (double t : all_beats) {
        // Strict on both sides, so a beat exactly on a bar line is left out.
        if (s < t && t < e) points.push_back(t);
      }
    } else if (mode == "half") {
      points.push_back(s + d * 0.5);
    } else {
      // "triplet" on a bar from 10 s to 13 s gives 11 and 12.
      for (int k = 1; k < parts; ++k) points.push_back(s + (d * k) / parts);
    }
  }
  return points;
}

std::filesystem::path bundled_model_cache(const std::filesystem::path& program_dir) {
  return program_dir / "model_cache";
}

void apply_model_cache_setting(const std::filesystem::path& program_dir, const EnvAccess& env) {
  const auto folder = bundled_model_cache(program_dir);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  if (env.get(kModelCacheEnv)) return;
  env.set(kModelCacheEnv, folder.string());
}

void apply_model_cache_setting() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  apply_model_cache_setting(
      self.parent_path(),
      {[](const std::string& name) -> std::optional<std::string> {
         const char* value = std::getenv(name.c_str());
         // A variable set to an empty text still counts as set and is kept.
         return value ? std::optional<std::string>(value) : std::nullopt;
       },
       [](const std::string& name, const std::string& value) {
         ::setenv(name.c_str(), value.c_str(), 0);
       }});
}

}  // namespace kestrun

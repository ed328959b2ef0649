/*
 * Builds an ordered list of weights files and runs the Beat This! network from the first one
 * present on disk. The path functions only compose paths and never touch the disk. The tracker
 * stores their result and searches it again whenever it is asked whether it is ready, which model
 * it has, or to track. The answers therefore follow the disk at the time of each call, and the
 * order of the list alone decides which model wins.
 */
#include "analysis/beat_trackers.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/beat_this/checkpoint.h"
#include "analysis/beat_this/tracker.h"
#include "analysis/model_cache.h"
#include "app/core/app_folders.h"
#include "app/core/errors.h"

namespace kestrun {

namespace fs = std::filesystem;

std::vector<fs::path> beat_this_weight_candidates(const std::string& checkpoint,
                                                  const std::optional<std::string>& cache_env,
                                                  const fs::path& program_dir) {
  const std::string file = checkpoint + ".ckpt";
  std::vector<fs::path> candidates;
  // A variable that is set but empty counts as unset; otherwise it would yield the relative path
  // beat_this/final0.ckpt, resolved against the working directory.
  if (cache_env && !cache_env->empty()) {
    // Normalising both paths lets the comparison below match different spellings: /a/x/../models
    // and /a/models become equal. It works on the text alone, so symbolic links are not resolved.
    candidates.push_back((fs::path(*cache_env) / "beat_this" / file).lexically_normal());
  }
  // The setting usually names the bundled folder itself: looked in once.
  const fs::path bundled = (bundled_model_cache(program_dir) / "beat_this" / file).lexically_normal();
  if (candidates.empty() || candidates.front() != bundled) candidates.push_back(bundled);
  return candidates;
}

fs::path bundled_beat_weights(const fs::path& program_dir) {
  return app_data_dir(program_dir) / "models" / (std::string(kBundledBeatModel) + ".ckpt");
}

std::vector<BeatWeightsFile> beat_this_weight_files(const std::optional<std::string>& cache_env,
                                                    const fs::path& program_dir) {
  std::vector<BeatWeightsFile> files;
  for (auto& path : beat_this_weight_candidates("final0", cache_env, program_dir)) {
    files.push_back({"final0", std::move(path)});
  }
  files.push_back({kBundledBeatModel, bundled_beat_weights(program_dir).lexically_normal()});
  return files;
}

namespace {

std::vector<BeatWeightsFile> named(const std::string& checkpoint, std::vector<fs::path> paths) {
  std::vector<BeatWeightsFile> files;
  files.reserve(paths.size());
  for (auto& path : paths) files.push_back({checkpoint, std::move(path)});
  return files;
}

}  // namespace

BeatThisTracker::BeatThisTracker(const std::string& checkpoint, bool use_dbn,
                                 std::vector<fs::path> weight_candidates)
    : BeatThisTracker(use_dbn, named(checkpoint, std::move(weight_candidates))) {}

BeatThisTracker::BeatThisTracker(bool use_dbn, std::vector<BeatWeightsFile> weight_files)
    : use_dbn_(use_dbn), weight_files_(std::move(weight_files)) {}

TrackedBeats BeatThisTracker::track(const AudioSignal& signal) {
  // Tested before the files, so a tracker with DBN gives this error even when weights exist.
  if (use_dbn_)
    throw KestrunError(ErrorKind::model_unavailable, "Beat This! with DBN post-processing is not available");
  const std::optional<BeatWeightsFile> weights_file = first_weights_file();
  if (!weights_file) {
    std::vector<std::string> models;
    std::vector<std::string> looked;
    for (const auto& file : weight_files_) {
      // Each model is named once but every path is listed: final0 in two folders plus the bundled
      // file gives two names joined by "or", and three paths.
      const std::string quoted = fmt::format("\"{}\"", file.model);
      if (std::find(models.begin(), models.end(), quoted) == models.end()) models.push_back(quoted);
      looked.push_back(file.path.string());
    }
    throw KestrunError(ErrorKind::model_unavailable,
                       fmt::format("Beat This! weights {} not found (looked in: {})",
                                   fmt::join(models, " or "), fmt::join(looked, ", ")));
  }
  // The signal is not resampled here. Checking before the checkpoint is read spares loading
  // weights that could not be used.
  if (signal.sample_rate != beat_this::kSampleRate) {
    throw KestrunError(ErrorKind::invalid_value, fmt::format("Beat This! takes audio at {} Hz, not {} Hz",
                                                             beat_this::kSampleRate, signal.sample_rate));
  }
  // The weights are loaded on each call and freed when it returns.
  const beat_this::BeatThisWeights weights =
      beat_this::load_weights(beat_this::read_checkpoint_file(weights_file->path));
  beat_this::BeatTimes times = beat_this::track_signal(weights, signal.samples);
  return {std::move(times.beats), std::move(times.downbeats)};
}

// Only the file's presence is checked, not its contents, so track() can still throw on a
// checkpoint it cannot use.
bool BeatThisTracker::ready() const { return !use_dbn_ && first_weights_file().has_value(); }

std::string BeatThisTracker::model_name() const {
  const auto file = first_weights_file();
  return file ? file->model : std::string();
}

std::optional<BeatWeightsFile> BeatThisTracker::first_weights_file() const {
  const auto found =
      std::find_if(weight_files_.begin(), weight_files_.end(), [](const BeatWeightsFile& file) {
        // With an error code, a path that cannot be examined counts as absent instead of throwing,
        // and the search moves on.
        std::error_code ec;
        return fs::is_regular_file(file.path, ec);
      });
  if (found == weight_files_.end()) return std::nullopt;
  return *found;
}

std::unique_ptr<NeuralBeatTracker> make_beat_this_tracker() {
  const char* cache = std::getenv(kModelCacheEnv);
  std::error_code ec;
  // If the link cannot be read, the result is an empty path rather than an exception, and
  // program_dir is empty too.
  const fs::path program_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  // A std::string must not be built from a null pointer, so an unset variable becomes nullopt.
  return std::make_unique<BeatThisTracker>(
      false, beat_this_weight_files(cache ? std::optional<std::string>(cache) : std::nullopt, program_dir));
}

}  // namespace kestrun

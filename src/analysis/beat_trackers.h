#pragma once

// The two beat trackers the job can use: the neural Beat This! tracker and the
// classical dynamic-programming tracker it falls back to.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/dsp/beat_track.h"
#include "app/core/audio_signal.h"
#include "media/ff_tool.h"

namespace kestrun {

struct TrackedBeats {
  std::vector<double> beats;      // seconds from the start of the file, ascending
  std::vector<double> downbeats;  // seconds
};

// A neural beat and downbeat tracker, created for one job and called with the
// path of an audio file. Failures are thrown.
class NeuralBeatTracker {
 public:
  virtual ~NeuralBeatTracker() = default;
  virtual TrackedBeats track(const std::string& audio_path) = 0;
};

// Where the weights of a checkpoint are looked for, in order: the model cache
// folder named by the environment, then the folder bundled with the program.
std::vector<std::filesystem::path> beat_this_weight_candidates(
    const std::string& checkpoint, const std::optional<std::string>& cache_env,
    const std::filesystem::path& program_dir);

// The published Beat This! model (checkpoint "final0", no DBN post-processing).
class BeatThisTracker : public NeuralBeatTracker {
 public:
  BeatThisTracker(std::string checkpoint, bool use_dbn, std::vector<std::filesystem::path> weight_candidates);
  TrackedBeats track(const std::string& audio_path) override;

 private:
  std::string checkpoint_;
  bool use_dbn_;
  std::vector<std::filesystem::path> weight_candidates_;
};

// Creates the tracker for a job from this process's environment.
std::unique_ptr<NeuralBeatTracker> make_beat_this_tracker();

// What the classical tracker found in one file, in seconds from its start.
struct ClassicalBeats {
  std::vector<double> beats;           // ascending: the beats the job goes on with
  std::vector<double> standard_beats;  // the standard tracker's own, before the metrical level step
};

// The classical tracker: decodes the file at 22050 Hz and tracks its beats.
// Failures are thrown.
using ClassicalBeatTracker = std::function<ClassicalBeats(const std::string& audio_path)>;

// The job's fallback: track_fallback_beats on the decoded file.
ClassicalBeatTracker make_classical_beat_tracker(ToolLocator tools);

// The standard tracker's settings for the fallback, chosen for accuracy rather
// than for the reference's defaults: envelope frames of 128 samples (about
// 6 ms at 22050 Hz instead of 23 ms), and a tempo and beat period between
// whole frames.
dsp::BeatTrackParams fallback_beat_params();

// The standard dynamic-programming tracker with fallback_beat_params, then
// the choice of metrical level and off-beat phase (dsp::choose_metrical_level).
ClassicalBeats track_fallback_beats(const AudioSignal& signal);

// Decodes `path` to mono at 22050 Hz and tracks its beats with the standard
// dynamic-programming tracker at its standard settings. Throws like decode_audio.
dsp::BeatTrackResult track_beats_file(const std::string& path, const ToolLocator& tools = system_tool_locator());

}  // namespace kestrun

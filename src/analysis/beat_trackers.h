#pragma once

// The two beat trackers the job can use: the neural Beat This! tracker and the
// classical dynamic-programming tracker it falls back to.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "app/core/audio_signal.h"
#include "dsp/beat_track.h"
#include "dsp/mel_stream.h"
#include "media/ff_tool.h"

namespace kestrun {

struct TrackedBeats {
  std::vector<double> beats;      // seconds from the start of the file, ascending
  std::vector<double> downbeats;  // seconds
};

// The analysed audio as every tracker and analysis takes it: mono at 22050 Hz.
inline constexpr int kAnalysisSampleRate = 22050;

// A neural beat and downbeat tracker, created for one job and called with the
// song's signal (mono, kAnalysisSampleRate). Failures are thrown.
class NeuralBeatTracker {
 public:
  virtual ~NeuralBeatTracker() = default;
  virtual TrackedBeats track(const AudioSignal& signal) = 0;
  // False when track() cannot succeed, known before any audio is decoded
  // (its model is not there): the caller may then prepare the fallback while
  // the song is decoded.
  virtual bool ready() const { return true; }
  // The name of the model track() runs ("final0", the bundled model's name,
  // ...); empty when it has none.
  virtual std::string model_name() const { return {}; }
};

// The model the job's report names when the classical tracker gave the beats.
inline constexpr const char* kClassicalBeatModel = "classical";

// Whether the downbeats of beats tracked by `model` are its own: a neural
// model finds them, the classical fallback takes every fourth beat.
inline bool downbeats_tracked_by(std::string_view model) { return model != kClassicalBeatModel; }

// Our own weights for the Beat This! network, trained on music we render
// ourselves (models/README.md), shipped in the data folder.
inline constexpr const char* kBundledBeatModel = "kestrun_beats_1";

// One file of weights the tracker may run, and the model it holds.
struct BeatWeightsFile {
  std::string model;
  std::filesystem::path path;
  bool operator==(const BeatWeightsFile&) const = default;
};

// The bundled weights: models/<kBundledBeatModel>.ckpt in the data folder
// (see app_data_dir).
std::filesystem::path bundled_beat_weights(const std::filesystem::path& program_dir);

// Where the weights of a checkpoint are looked for, in order: the model cache
// folder named by the environment, then the folder bundled with the program.
std::vector<std::filesystem::path> beat_this_weight_candidates(const std::string& checkpoint,
                                                               const std::optional<std::string>& cache_env,
                                                               const std::filesystem::path& program_dir);

// The files the job's tracker tries, in order: the published "final0" where
// beat_this_weight_candidates looks for it, then the bundled weights.
std::vector<BeatWeightsFile> beat_this_weight_files(const std::optional<std::string>& cache_env,
                                                    const std::filesystem::path& program_dir);

// The Beat This! network without DBN post-processing, run from the first of
// its weight files that exists; no other is tried when that one fails.
// Throws model_unavailable when none exists (or DBN is asked for),
// invalid_checkpoint for a checkpoint it cannot use, and invalid_value for a
// signal at another rate than kAnalysisSampleRate.
class BeatThisTracker : public NeuralBeatTracker {
 public:
  // Candidate files all of the one checkpoint `checkpoint`.
  BeatThisTracker(const std::string& checkpoint, bool use_dbn,
                  std::vector<std::filesystem::path> weight_candidates);
  BeatThisTracker(bool use_dbn, std::vector<BeatWeightsFile> weight_files);
  TrackedBeats track(const AudioSignal& signal) override;
  // Whether DBN is off and one of the weight files exists.
  bool ready() const override;
  // The model of the first weight file that exists; empty when none does.
  std::string model_name() const override;

 private:
  // The first file that is a file (a folder of that name does not count).
  std::optional<BeatWeightsFile> first_weights_file() const;

  bool use_dbn_;
  std::vector<BeatWeightsFile> weight_files_;
};

// Creates the tracker for a job from this process's environment: the
// published final0 when the user put it in the model cache, else the bundled
// weights.
std::unique_ptr<NeuralBeatTracker> make_beat_this_tracker();

// What the classical tracker found in the song's signal, in seconds from its
// start.
struct ClassicalBeats {
  std::vector<double> beats;           // ascending: the beats the job goes on with
  std::vector<double> standard_beats;  // the standard tracker's own, before the metrical level step
};

// What the fallback reads of the song's spectrum: the mel spectrogram in dB
// at fallback_beat_params' settings, and the pitch-class profile its
// metrical level step reads the chords from (dsp::pitch_class_profile with
// the level step's chord settings).
struct FallbackSpectra {
  Eigen::MatrixXf mel_db;
  Eigen::MatrixXf pitch_classes;
};

// The classical tracker, given the song's signal and, when the decode made
// them on the way (FallbackSpectraStream), its spectra. Failures are thrown.
using ClassicalBeatTracker =
    std::function<ClassicalBeats(const AudioSignal& signal, std::optional<FallbackSpectra> spectra)>;

// The standard tracker's settings for the job's fallback, chosen for accuracy
// rather than for the reference's defaults: envelope frames of 128 samples
// (about 6 ms at 22050 Hz instead of 23 ms), and a tempo and beat period
// between whole frames.
dsp::BeatTrackParams fallback_beat_params();

// The spectra the fallback starts from, fed the samples as they are decoded
// (decode_audio with a SampleObserver). One transform serves both: the
// pitch-class profile's frames are every few of the mel spectrogram's.
class FallbackSpectraStream {
 public:
  explicit FallbackSpectraStream(double sample_rate);
  FallbackSpectraStream(const FallbackSpectraStream&) = delete;
  FallbackSpectraStream& operator=(const FallbackSpectraStream&) = delete;
  ~FallbackSpectraStream();

  // The next samples, as dsp::MelStream::push.
  void push(std::span<const float> samples);
  // The spectra of all the samples pushed, the same as classical_beat_times
  // makes from the signal. Rethrows a failure; call once.
  FallbackSpectra finish();

 private:
  std::vector<int> classes_;             // the pitch class of each bin
  std::vector<float> profile_;           // 12 values per profile frame, written on the stream's thread
  std::unique_ptr<dsp::MelStream> mel_;  // last, so its thread stops before the rest goes
};

// The job's fallback: the standard dynamic-programming tracker with
// fallback_beat_params, then the choice of metrical level and off-beat phase
// (dsp::choose_metrical_level). `spectra`, when given, are the signal's from
// a FallbackSpectraStream; throws std::invalid_argument when their shapes do
// not fit the signal.
ClassicalBeats classical_beat_times(const AudioSignal& signal,
                                    std::optional<FallbackSpectra> spectra = std::nullopt);

// Decodes `path` to mono at kAnalysisSampleRate and tracks its beats with the
// standard dynamic-programming tracker at its standard settings. Throws like
// decode_audio.
dsp::BeatTrackResult track_beats_file(const std::string& path,
                                      const ToolLocator& tools = system_tool_locator());

}  // namespace kestrun

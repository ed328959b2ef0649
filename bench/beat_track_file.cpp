// Prints the classical fallback tracker's beats of one audio file as JSON:
//
//   beat_track_file FILE
//   beat_track_file --bundled FILE
//
// {"beat_times": [...], "standard_beat_times": [...], "decode_seconds": ...,
// "track_seconds": ...}: the beats after the metrical level step, the standard
// tracker's own, and the wall times of decoding and of tracking. With
// --bundled, the neural tracker with the bundled weights (models/ in the
// program's data folder) instead: "beat_times", "downbeat_times",
// "beat_model" and the two times.

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/beat_trackers.h"
#include "media/audio_decode.h"

namespace {

using Clock = std::chrono::steady_clock;

nlohmann::json track_bundled(const char* path) {
  const auto start = Clock::now();
  const kestrun::AudioSignal signal = kestrun::decode_audio(path, kestrun::kAnalysisSampleRate);
  const auto decoded = Clock::now();
  std::error_code ec;
  const std::filesystem::path program_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  kestrun::BeatThisTracker tracker(
      false, {{kestrun::kBundledBeatModel, kestrun::bundled_beat_weights(program_dir)}});
  const kestrun::TrackedBeats beats = tracker.track(signal);
  const std::chrono::duration<double> decode_s = decoded - start;
  const std::chrono::duration<double> track_s = Clock::now() - decoded;
  return {{"beat_times", beats.beats},
          {"downbeat_times", beats.downbeats},
          {"beat_model", tracker.model_name()},
          {"decode_seconds", decode_s.count()},
          {"track_seconds", track_s.count()}};
}

}  // namespace

int main(int argc, char** argv) {
  const bool bundled = argc == 3 && std::string(argv[1]) == "--bundled";
  if (argc != 2 && !bundled) {
    std::fprintf(stderr, "usage: beat_track_file [--bundled] FILE\n");
    return 2;
  }
  try {
    if (bundled) {
      std::printf("%s\n", track_bundled(argv[2]).dump().c_str());
      return 0;
    }
    const auto start = Clock::now();
    kestrun::FallbackSpectraStream spectra(kestrun::kAnalysisSampleRate);
    const kestrun::AudioSignal signal =
        kestrun::decode_audio(argv[1], kestrun::kAnalysisSampleRate, kestrun::system_tool_locator(),
                              [&spectra](std::span<const float> samples) { spectra.push(samples); });
    kestrun::FallbackSpectra made = spectra.finish();
    const auto decoded = Clock::now();
    const kestrun::ClassicalBeats beats = kestrun::classical_beat_times(signal, std::move(made));
    const std::chrono::duration<double> decode_s = decoded - start;
    const std::chrono::duration<double> track_s = Clock::now() - decoded;
    const nlohmann::json out = {{"beat_times", beats.beats},
                                {"standard_beat_times", beats.standard_beats},
                                {"decode_seconds", decode_s.count()},
                                {"track_seconds", track_s.count()}};
    std::printf("%s\n", out.dump().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "beat_track_file: %s\n", error.what());
    return 1;
  }
  return 0;
}

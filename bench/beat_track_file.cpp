// Prints the classical fallback tracker's beats of one audio file as JSON:
//
//   beat_track_file FILE
//
// {"beat_times": [...], "standard_beat_times": [...], "decode_seconds": ...,
// "track_seconds": ...}: the beats after the metrical level step, the standard
// tracker's own, and the wall times of decoding and of tracking.

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/beat_trackers.h"
#include "media/audio_decode.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: beat_track_file FILE\n");
    return 2;
  }
  try {
    using Clock = std::chrono::steady_clock;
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

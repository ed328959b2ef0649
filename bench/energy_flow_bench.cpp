// The beat stage and the music analyses of a job on a 3.5-minute song:
// decoding, classical beat tracking, one spectrogram and separation, the
// energy map, build-ups and drops, and the vocal presence.
//
// The song is the file named by KESTRUN_BENCH_SONG (as made by
// bench/run_energy_flow_bench.sh).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/beat_trackers.h"
#include "analysis/energy_map.h"
#include "analysis/musical_flow.h"
#include "analysis/song_spectra.h"
#include "media/audio_decode.h"

namespace {

using namespace kestrun;

std::string song_path() {
  const char* given = std::getenv("KESTRUN_BENCH_SONG");
  if (given == nullptr || *given == '\0') throw std::runtime_error("KESTRUN_BENCH_SONG names no song");
  return given;
}

// The fastest repetition: on a shared machine the least disturbed one.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

// What librosa's side does too: load, beats, the energy map's seven features
// with its separation, the onset envelope of the build-ups, the vocal
// presence's separation and band-pass. As in the job without the neural
// tracker's model, the fallback's spectra are made while the song decodes.
void BM_BeatsEnergyFlow(benchmark::State& state) {
  const std::string path = song_path();
  for (auto _ : state) {
    FallbackSpectraStream fallback(kAnalysisSampleRate);
    const AudioSignal song =
        decode_audio(path, kAnalysisSampleRate, system_tool_locator(),
                     [&fallback](std::span<const float> samples) { fallback.push(samples); });
    const std::vector<double> beats = classical_beat_times(song, fallback.finish()).beats;
    const SongSpectra spectra = compute_song_spectra(song);
    const std::vector<double> energy = compute_energy_map_ks(song, spectra, beats, {});
    const BuildupsAndDrops flow = detect_buildup_drops(song, spectra, {});
    const std::vector<double> vocal = detect_vocal_probability_per_beat(song, spectra, beats, {});
    benchmark::DoNotOptimize(energy.data());
    benchmark::DoNotOptimize(flow.drop_times.data());
    benchmark::DoNotOptimize(vocal.data());
  }
}
BENCHMARK(BM_BeatsEnergyFlow)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// The analyses alone, on the decoded song and its beats.
void BM_EnergyFlowOnly(benchmark::State& state) {
  const AudioSignal song = decode_audio(song_path(), kAnalysisSampleRate);
  const std::vector<double> beats = classical_beat_times(song).beats;
  for (auto _ : state) {
    const SongSpectra spectra = compute_song_spectra(song);
    benchmark::DoNotOptimize(compute_energy_map_ks(song, spectra, beats, {}).data());
    benchmark::DoNotOptimize(detect_buildup_drops(song, spectra, {}).drop_times.data());
    benchmark::DoNotOptimize(detect_vocal_probability_per_beat(song, spectra, beats, {}).data());
  }
}
BENCHMARK(BM_EnergyFlowOnly)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();

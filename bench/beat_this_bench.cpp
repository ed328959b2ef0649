// The Beat This! tracker on one song (decoding and checkpoint reading
// excluded): log-mel front end, network over 30 s excerpts, peak picking.
//
// KESTRUN_BENCH_CHECKPOINT names the checkpoint and KESTRUN_BENCH_SONG the
// song (22050 Hz mono), as bench/run_beat_this_bench.sh makes them. Reports
// the process's resident memory before the first run and at its peak.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "analysis/beat_this/checkpoint.h"
#include "analysis/beat_this/tracker.h"
#include "media/audio_decode.h"

namespace {

using namespace kestrun;

std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

// Resident set size now, MiB (from /proc/self/status).
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
  }
  return 0.0;
}

double peak_resident_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BeatThisTrack(benchmark::State& state) {
  static const beat_this::BeatThisWeights weights =
      beat_this::load_weights(beat_this::read_checkpoint_file(required_env("KESTRUN_BENCH_CHECKPOINT")));
  static const AudioSignal song = decode_audio(required_env("KESTRUN_BENCH_SONG"), beat_this::kSampleRate);
  const double before = resident_mib();
  std::size_t beats = 0;
  for (auto _ : state) {
    const beat_this::BeatTimes times = beat_this::track_signal(weights, song.samples);
    beats = times.beats.size();
    benchmark::DoNotOptimize(times);
  }
  state.counters["song_s"] = song.duration_s();
  state.counters["beats"] = static_cast<double>(beats);
  state.counters["rss_before_MiB"] = before;
  state.counters["peak_rss_MiB"] = peak_resident_mib();
}
BENCHMARK(BM_BeatThisTrack)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

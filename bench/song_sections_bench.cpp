// The song's sections and the mood of each, as the section stage computes
// them, on a three-and-a-half-minute song (decoding excluded).
//
// The song is the WAV file named by KESTRUN_BENCH_SONG (22050 Hz mono), as
// made by bench/run_song_sections_bench.sh.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/section_moods.h"
#include "analysis/song_sections.h"
#include "media/audio_decode.h"

namespace {

using namespace kestrun;

// The fastest repetition: on a shared machine the least disturbed one.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

const AudioSignal& song() {
  static const AudioSignal signal = [] {
    const char* path = std::getenv("KESTRUN_BENCH_SONG");
    if (path == nullptr || *path == '\0') throw std::runtime_error("KESTRUN_BENCH_SONG names no song");
    return decode_audio(path, 22050);
  }();
  return signal;
}

void BM_Sections(benchmark::State& state) {
  const AudioSignal& signal = song();
  for (auto _ : state) benchmark::DoNotOptimize(detect_song_sections(signal, 5).data());
}
BENCHMARK(BM_Sections)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_Moods(benchmark::State& state) {
  const AudioSignal& signal = song();
  const std::vector<SongSection> sections = detect_song_sections(signal, 5);
  for (auto _ : state) benchmark::DoNotOptimize(detect_section_moods(signal, sections).data());
  state.counters["sections"] = static_cast<double>(sections.size());
}
BENCHMARK(BM_Moods)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// What the stage does: sections, then their moods.
void BM_SectionsAndMoods(benchmark::State& state) {
  const AudioSignal& signal = song();
  for (auto _ : state) {
    benchmark::DoNotOptimize(detect_section_moods(signal, detect_song_sections(signal, 5)).data());
  }
}
BENCHMARK(BM_SectionsAndMoods)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The sections and moods found, for comparison with librosa's.
  const AudioSignal& signal = song();
  const LogSink print = [](const std::string& line) { std::cerr << line << '\n'; };
  detect_section_moods(signal, detect_song_sections(signal, 5, print), print);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

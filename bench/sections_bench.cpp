// Constant-Q chroma, MFCCs and agglomerative segmentation of a
// three-and-a-half-minute song (decoding excluded).
//
// The song is the WAV file named by KESTRUN_BENCH_SONG (22050 Hz mono, as made
// by bench/run_sections_bench.sh); without it a song is generated with ffmpeg
// into the temporary folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dsp/agglomerative.h"
#include "dsp/chroma.h"
#include "dsp/mfcc.h"
#include "media/audio_decode.h"
#include "support/song.h"

namespace {

using namespace kestrun;

constexpr int kSegments = 6;

// The fastest repetition: on a shared machine the least disturbed one.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

const AudioSignal& song() {
  static const AudioSignal signal =
      decode_audio(bench::song_path(bench::groove_expr(), 210, "kestrun_sections_bench_song.wav"), 22050);
  return signal;
}

// 13 MFCCs over 12 chroma rows, one column per frame.
Eigen::MatrixXf section_features(const AudioSignal& signal) {
  const Eigen::MatrixXf mfcc = dsp::mfcc(signal.samples, signal.sample_rate);
  const Eigen::MatrixXf chroma = dsp::chroma_cqt(signal.samples, signal.sample_rate);
  Eigen::MatrixXf features(mfcc.rows() + chroma.rows(), mfcc.cols());
  features << mfcc, chroma;
  return features;
}

// What librosa.feature.chroma_cqt(y=y, sr=sr) computes: tuning estimate,
// 252-bin CQT, chroma.
void BM_ChromaCqt(benchmark::State& state) {
  const AudioSignal& signal = song();
  for (auto _ : state) benchmark::DoNotOptimize(dsp::chroma_cqt(signal.samples, signal.sample_rate).data());
  state.counters["frames"] = static_cast<double>(1 + signal.samples.size() / 512);
}
BENCHMARK(BM_ChromaCqt)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// What librosa.feature.mfcc(y=y, sr=sr, n_mfcc=13) computes.
void BM_Mfcc(benchmark::State& state) {
  const AudioSignal& signal = song();
  for (auto _ : state) benchmark::DoNotOptimize(dsp::mfcc(signal.samples, signal.sample_rate).data());
}
BENCHMARK(BM_Mfcc)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// librosa.segment.agglomerative(features, 6) on the stacked features.
void BM_Agglomerative(benchmark::State& state) {
  const Eigen::MatrixXf features = section_features(song());
  for (auto _ : state) benchmark::DoNotOptimize(dsp::agglomerative_boundaries(features, {kSegments}).data());
  state.counters["frames"] = static_cast<double>(features.cols());
}
BENCHMARK(BM_Agglomerative)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// All three: features, then segmentation.
void BM_SectionFeaturesAndSegmentation(benchmark::State& state) {
  const AudioSignal& signal = song();
  for (auto _ : state) {
    benchmark::DoNotOptimize(dsp::agglomerative_boundaries(section_features(signal), {kSegments}).data());
  }
}
BENCHMARK(BM_SectionFeaturesAndSegmentation)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();

// Constant-Q chroma, MFCCs and agglomerative segmentation of a
// three-and-a-half-minute song (decoding excluded).
//
// The song is the WAV file named by KESTRUN_BENCH_SONG (22050 Hz mono, as made
// by bench/run_sections_bench.sh); without it a song is generated with ffmpeg
// into the temporary folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/agglomerative.h"
#include "dsp/chroma.h"
#include "dsp/mfcc.h"
#include "media/audio_decode.h"
#include "media/process.h"

namespace {

using namespace kestrun;

// 128 BPM: kick, snare on 2 and 4, hi-hat eighths and a chord per bar.
const char* const kSongExpr =
    "0.5*(0.8*sin(2*PI*55*mod(t,0.46875)*(1+2*exp(-30*mod(t,0.46875))))*exp(-9*mod(t,0.46875))"
    " + (0.5*(random(0)*2-1)+0.3*sin(2*PI*180*t))*exp(-18*mod(t+0.46875,2*0.46875))"
    " + 0.15*(random(1)*2-1)*exp(-70*mod(t,0.46875/2))"
    " + 0.08*(sin(2*PI*st(0,if(eq(mod(floor(t/1.875),4),0),220,if(eq(mod(floor(t/1.875),4),1),174.61,"
    "if(eq(mod(floor(t/1.875),4),2),261.63,196))))*t)+sin(2*PI*1.26*ld(0)*t)+sin(2*PI*1.5*ld(0)*t)))";

constexpr int kSegments = 6;

std::string song_path() {
  if (const char* given = std::getenv("KESTRUN_BENCH_SONG"); given != nullptr && *given != '\0') return given;
  const std::string path =
      (std::filesystem::temp_directory_path() / "kestrun_sections_bench_song.wav").string();
  const ProcessResult made = run_process({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                          std::string("aevalsrc='") + kSongExpr + "':s=22050:d=210", path});
  if (made.exit_code != 0) throw std::runtime_error("cannot generate the benchmark song");
  return path;
}

// The fastest repetition: on a shared machine the least disturbed one.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

const AudioSignal& song() {
  static const AudioSignal signal = decode_audio(song_path(), 22050);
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

// Harmonic-percussive separation and the spectral features on a 3.5-minute
// song (decoding excluded).
//
// The song is the WAV file named by KESTRUN_BENCH_SONG (22050 Hz mono, as made
// by bench/run_hpss_spectral_bench.sh); without it a song is generated with
// ffmpeg into the temporary folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dsp/butterworth.h"
#include "dsp/hpss.h"
#include "dsp/iir_filter.h"
#include "dsp/median_filter.h"
#include "dsp/rms.h"
#include "dsp/spectral.h"
#include "dsp/stft.h"
#include "media/audio_decode.h"
#include "support/song.h"

namespace {

using namespace kestrun;

// The fastest repetition: on a shared machine the least disturbed one.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

const AudioSignal& song() {
  static const AudioSignal signal =
      decode_audio(bench::song_path(bench::vocal_song_expr(), 210, "kestrun_bench_song_210s.wav"), 22050);
  return signal;
}

const Eigen::MatrixXf& song_magnitude() {
  static const Eigen::MatrixXf magnitude = dsp::magnitude_spectrogram(song().samples);
  return magnitude;
}

// librosa.effects.hpss(y): both parts as signals.
void BM_HpssSignals(benchmark::State& state) {
  const AudioSignal& signal = song();
  for (auto _ : state) {
    dsp::HpssSignals parts = dsp::hpss_signals(signal.samples);
    benchmark::DoNotOptimize(parts.harmonic.data());
    benchmark::DoNotOptimize(parts.percussive.data());
  }
}
BENCHMARK(BM_HpssSignals)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// The complex STFT that the separation starts from.
void BM_Stft(benchmark::State& state) {
  const AudioSignal& signal = song();
  for (auto _ : state) benchmark::DoNotOptimize(dsp::stft(signal.samples).data());
}
BENCHMARK(BM_Stft)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// librosa.effects.harmonic(y, margin=4.0): one part.
void BM_HarmonicPartMargin4(benchmark::State& state) {
  const AudioSignal& signal = song();
  dsp::HpssParams params;
  params.harmonic_margin = 4.0;
  params.percussive_margin = 4.0;
  for (auto _ : state) benchmark::DoNotOptimize(dsp::harmonic_part(signal.samples, params).data());
}
BENCHMARK(BM_HarmonicPartMargin4)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// The two 31-wide median filters of HPSS over the 1025 x 9045 magnitude
// spectrogram (scipy.ndimage.median_filter with sizes (1, 31) and (31, 1)).
void BM_HpssMedianFilters(benchmark::State& state) {
  const Eigen::MatrixXf& magnitude = song_magnitude();
  for (auto _ : state) {
    Eigen::MatrixXf harmonic = dsp::median_filter_rows(magnitude, 31);
    Eigen::MatrixXf percussive = dsp::median_filter_columns(magnitude, 31);
    benchmark::DoNotOptimize(harmonic.data());
    benchmark::DoNotOptimize(percussive.data());
  }
  state.counters["frames"] = static_cast<double>(magnitude.cols());
}
BENCHMARK(BM_HpssMedianFilters)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// One magnitude spectrogram shared by centroid, bandwidth, contrast and
// flatness, and RMS from the samples.
void BM_SpectralFeatures(benchmark::State& state) {
  const AudioSignal& signal = song();
  for (auto _ : state) {
    const Eigen::MatrixXf magnitude = dsp::magnitude_spectrogram(signal.samples);
    std::vector<double> centroid = dsp::spectral_centroid(magnitude, signal.sample_rate);
    std::vector<double> bandwidth = dsp::spectral_bandwidth(magnitude, signal.sample_rate);
    Eigen::MatrixXd contrast = dsp::spectral_contrast(magnitude, signal.sample_rate);
    std::vector<double> flatness = dsp::spectral_flatness(magnitude);
    std::vector<float> level = dsp::rms(signal.samples);
    benchmark::DoNotOptimize(centroid.data());
    benchmark::DoNotOptimize(bandwidth.data());
    benchmark::DoNotOptimize(contrast.data());
    benchmark::DoNotOptimize(flatness.data());
    benchmark::DoNotOptimize(level.data());
  }
}
BENCHMARK(BM_SpectralFeatures)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// The same four features from an already computed magnitude spectrogram.
void BM_SpectralFeaturesFromMagnitude(benchmark::State& state) {
  const Eigen::MatrixXf& magnitude = song_magnitude();
  const double sample_rate = song().sample_rate;
  for (auto _ : state) {
    std::vector<double> centroid = dsp::spectral_centroid(magnitude, sample_rate);
    std::vector<double> bandwidth = dsp::spectral_bandwidth(magnitude, sample_rate);
    Eigen::MatrixXd contrast = dsp::spectral_contrast(magnitude, sample_rate);
    std::vector<double> flatness = dsp::spectral_flatness(magnitude);
    benchmark::DoNotOptimize(centroid.data());
    benchmark::DoNotOptimize(bandwidth.data());
    benchmark::DoNotOptimize(contrast.data());
    benchmark::DoNotOptimize(flatness.data());
  }
}
BENCHMARK(BM_SpectralFeaturesFromMagnitude)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// Order-4 Butterworth band-pass, 300-3000 Hz, applied forward and backward.
void BM_BandpassFiltfilt(benchmark::State& state) {
  const AudioSignal& signal = song();
  const double nyquist = signal.sample_rate / 2.0;
  for (auto _ : state) {
    const dsp::TransferFunction filter = dsp::butterworth_bandpass(4, 300.0 / nyquist, 3000.0 / nyquist);
    benchmark::DoNotOptimize(dsp::filtfilt(filter, signal.samples).data());
  }
}
BENCHMARK(BM_BandpassFiltfilt)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();

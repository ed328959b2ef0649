// Onset envelope and beat tracking on a three-minute song (decoding excluded).
//
// The song is the WAV file named by KESTRUN_BENCH_SONG (22050 Hz mono, as made
// by bench/run_onset_beat_bench.sh); without it a song is generated with
// ffmpeg into the temporary folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dsp/beat_track.h"
#include "dsp/mel.h"
#include "dsp/onset.h"
#include "media/audio_decode.h"
#include "support/song.h"

namespace {

using namespace kestrun;

// The fastest repetition: on a shared machine the least disturbed one.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

const AudioSignal& song() {
  static const AudioSignal signal =
      decode_audio(bench::song_path(bench::groove_expr(), 180, "kestrun_bench_song.wav"), 22050);
  return signal;
}

// What librosa's onset_strength followed by beat_track computes.
void BM_OnsetEnvelopeAndBeatTrack(benchmark::State& state) {
  const AudioSignal& signal = song();
  for (auto _ : state) {
    std::vector<float> envelope = dsp::onset_strength(signal);
    dsp::BeatTrackResult beats = dsp::beat_track(signal);
    benchmark::DoNotOptimize(envelope.data());
    benchmark::DoNotOptimize(beats.beat_frames.data());
  }
  state.counters["beats"] = static_cast<double>(dsp::beat_track(signal).beat_frames.size());
}
BENCHMARK(BM_OnsetEnvelopeAndBeatTrack)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// The same results from one dB mel spectrogram: both envelopes are
// aggregates of it, and the tracker takes the median envelope.
void BM_SharedSpectrogramOnsetAndBeatTrack(benchmark::State& state) {
  const AudioSignal& signal = song();
  const dsp::OnsetParams mean_params;
  const dsp::OnsetParams median_params = dsp::beat_onset_params();
  for (auto _ : state) {
    const Eigen::MatrixXf db = dsp::power_to_db(
        dsp::mel_spectrogram(signal.samples, signal.sample_rate, mean_params.stft, mean_params.mel));
    std::vector<float> envelope = dsp::onset_strength_from_db(db, mean_params);
    dsp::BeatTrackResult beats =
        dsp::beat_track_onsets(dsp::onset_strength_from_db(db, median_params), signal.sample_rate);
    benchmark::DoNotOptimize(envelope.data());
    benchmark::DoNotOptimize(beats.beat_frames.data());
  }
}
BENCHMARK(BM_SharedSpectrogramOnsetAndBeatTrack)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

void BM_OnsetEnvelope(benchmark::State& state) {
  const AudioSignal& signal = song();
  for (auto _ : state) benchmark::DoNotOptimize(dsp::onset_strength(signal).data());
}
BENCHMARK(BM_OnsetEnvelope)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// Tempo estimate and dynamic programme only, on a precomputed envelope.
void BM_BeatTrackFromEnvelope(benchmark::State& state) {
  const AudioSignal& signal = song();
  const std::vector<float> envelope = dsp::onset_strength(signal, dsp::beat_onset_params());
  for (auto _ : state) {
    benchmark::DoNotOptimize(dsp::beat_track_onsets(envelope, signal.sample_rate).beat_frames.data());
  }
}
BENCHMARK(BM_BeatTrackFromEnvelope)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();

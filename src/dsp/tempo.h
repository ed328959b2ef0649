#pragma once

// Global tempo estimate from an onset strength envelope.

#include <optional>
#include <span>
#include <vector>

namespace kestrun::dsp {

struct TempoParams {
  int hop_length = 512;                         // samples per envelope frame
  double start_bpm = 120.0;                     // centre of the log-normal tempo prior
  double std_bpm = 1.0;                         // width of the prior, octaves
  double ac_size_s = 8.0;                       // autocorrelation window, seconds
  std::optional<double> max_tempo_bpm = 320.0;  // faster tempi are never chosen
  // Refine the best lag between whole frames: the vertex of the parabola through
  // the weighted scores of the best lag and its two neighbours. Off, the tempo
  // is that of a whole lag, as the reference gives it.
  bool sub_frame = false;
  int frame_step = 1;  // tempogram frames averaged: every frame_step-th
};

// Tempo in BPM of each autocorrelation lag: infinity for lag 0, then
// 60 sr / (hop lag).
std::vector<double> tempo_frequencies(int n_lags, double sample_rate, int hop_length);

// Autocorrelation window length in frames for `ac_size_s` seconds.
int tempogram_window(double ac_size_s, double sample_rate, int hop_length);

// Mean over all frames of the autocorrelation tempogram: each centred,
// Hann-windowed stretch of `window` frames (the envelope continued by linear
// ramps to zero) is autocorrelated and divided by its largest value. With a
// `frame_step` above 1 only every frame_step-th frame enters the mean (frames
// 0, frame_step, ...): nearly the same mean at a fraction of the work when
// frames are much shorter than the window.
std::vector<double> mean_tempogram(std::span<const float> onset_envelope, int window, int frame_step = 1);

// The tempo (BPM) of the lag where the mean tempogram, weighted by the prior
// log2(bpm) ~ N(log2(start_bpm), std_bpm), is largest; between two lags with
// `sub_frame`.
double estimate_tempo(std::span<const float> onset_envelope, double sample_rate,
                      const TempoParams& params = {});

// The same from the envelope's mean tempogram, as mean_tempogram gives it for
// tempogram_window lags and `frame_step`. Throws std::invalid_argument for an
// empty tempogram or a start_bpm that is not positive.
double tempo_of_tempogram(const std::vector<double>& tempogram, double sample_rate,
                          const TempoParams& params = {});

}  // namespace kestrun::dsp

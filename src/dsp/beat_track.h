#pragma once

// The classical dynamic-programming beat tracker (Ellis 2007): a tempo
// estimate, then the chain of beats that best balances onset strength
// against regular spacing.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/audio_signal.h"
#include "dsp/onset.h"
#include "dsp/tempo.h"

namespace kestrun::dsp {

struct BeatTrackParams {
  int n_fft = 2048;      // onset envelope analysis window, samples
  int hop_length = 512;  // samples per envelope frame (about 23 ms at 22050 Hz)
  int n_mels = 128;
  double start_bpm = 120.0;  // centre of the tempo prior
  double std_bpm = 1.0;      // width of the tempo prior, octaves
  double ac_size_s = 8.0;    // tempo autocorrelation window, seconds
  std::optional<double> max_tempo_bpm = 320.0;
  double tightness = 100.0;   // how strongly beat spacing is held to the tempo
  bool trim = true;           // drop weak beats at both ends
  std::optional<double> bpm;  // a known tempo instead of the estimate
  // The beat period in whole envelope frames, as the reference rounds it; off,
  // the period is the tempo's own, between frames.
  bool whole_frame_period = true;
  bool sub_frame_tempo = false;  // the tempo estimate between lags (TempoParams::sub_frame)
  int tempogram_frame_step = 1;  // TempoParams::frame_step
  // Beat times at the onsets rather than at the peaks of the smoothed
  // envelope: each time is moved earlier by onset_lag_s. Off, a beat is the
  // time of its envelope frame, as the reference gives it.
  bool onset_lag_correction = false;
};

struct BeatTrackResult {
  double tempo_bpm = 0.0;          // 0 when the envelope holds no onsets
  std::vector<int> beat_frames;    // envelope frames, ascending
  std::vector<double> beat_times;  // seconds from the start of the signal
  // The mean tempogram the tempo was estimated from (beat_tempo_params);
  // empty when the tempo was given.
  std::vector<double> tempogram;
};

// Time of envelope frame `frame` in seconds, frame * hop_length / sample_rate
// (with centred frames, the centre of the frame).
double frames_to_time(long long frame, double sample_rate, int hop_length);

// The onset envelope the tracker follows: 128-band dB mel spectrogram,
// median of the band increases.
OnsetParams beat_onset_params(const BeatTrackParams& params = {});

// Tempo estimate parameters taken from the tracker's.
TempoParams beat_tempo_params(const BeatTrackParams& params = {});

// How far behind the onsets they follow the beats of `beat_frames` lie, in
// seconds. A centred window of n_fft samples takes in an onset over the half
// window after it, so its rise in the dB envelope is spread over up to
// n_fft / 2 samples behind the onset (the envelope is aligned so that the rise
// starts at the onset); the Gaussian that smooths the envelope for the dynamic
// programme then peaks inside that spread, not at its start: about 20 ms late
// for a narrow-band click at hop 128, less for broad-band drums. Measured on
// the mean of the envelope around the beat frames (n_fft / hop_length frames
// either side): the point, between frames, where going back from the mean's
// highest value it falls to `rise_fraction` of the way up from its lowest value
// before that. 0 with fewer than two beats; never more than n_fft / 2 samples.
double onset_lag_s(std::span<const float> onset_envelope, const std::vector<int>& beat_frames,
                   double sample_rate, const BeatTrackParams& params, double rise_fraction = 0.2);

// Beats of an already computed onset envelope (`hop_length` samples per frame
// at `sample_rate`). An envelope without any onset gives tempo 0 and no beats.
BeatTrackResult beat_track_onsets(std::span<const float> onset_envelope, double sample_rate,
                                  const BeatTrackParams& params = {});

// Beats of a signal.
BeatTrackResult beat_track(const AudioSignal& signal, const BeatTrackParams& params = {});

}  // namespace kestrun::dsp

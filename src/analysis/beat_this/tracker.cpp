/*
 * Chains samples to log-mel frames, frames to logits and logits to times, taking the band count
 * from the weights so that frames match the network's input width.
 */
#include "analysis/beat_this/tracker.h"

#include "dsp/log_mel.h"

namespace kestrun::beat_this {

FrameLogits signal_logits(const BeatThisWeights& weights, std::span<const float> samples) {
  dsp::LogMelParams front_end;
  front_end.sample_rate = kSampleRate;
  front_end.n_mels = weights.config.spect_dim;
  return predict_logits(weights, dsp::log_mel_spectrogram(samples, front_end));
}

BeatTimes track_signal(const BeatThisWeights& weights, std::span<const float> samples) {
  return pick_beats(signal_logits(weights, samples));
}

}  // namespace kestrun::beat_this

#pragma once

// The log-compressed mel magnitude spectrogram that feeds the Beat This!
// network, as its torchaudio front end defines it: reflect-padded centred
// frames, periodic Hann window, magnitude scaled by 1 / sqrt(n_fft), Slaney
// mel filters without area normalisation, then log(1 + multiplier * mel).

#include <cstddef>
#include <span>
#include <vector>

namespace kestrun::dsp {

struct LogMelParams {
  int sample_rate = 22050;   // Hz, of the input signal
  int n_fft = 1024;          // window and transform length, samples (about 46 ms)
  int hop_length = 441;      // samples between frame centres: 50 frames per second
  double fmin_hz = 30.0;     // lower edge of the first mel filter
  double fmax_hz = 11000.0;  // upper edge of the last mel filter
  int n_mels = 128;
  float log_multiplier = 1000.0F;  // gain before log1p
};

// Triangular filters on the Slaney mel scale, peak 1, in single-precision
// arithmetic step by step as torchaudio computes them; n_mels rows of
// n_fft / 2 + 1 weights, row-major.
std::vector<float> torch_mel_filter_bank(const LogMelParams& params = {});

// 1 + n_samples / hop_length.
std::size_t log_mel_frame_count(std::size_t n_samples, const LogMelParams& params = {});

// frames x n_mels values, row-major (one frame after another). The signal
// must be longer than n_fft / 2 samples (the reflected padding needs them);
// throws std::invalid_argument otherwise. The frames are split between two
// threads; the result does not depend on how many run.
std::vector<float> log_mel_spectrogram(std::span<const float> y, const LogMelParams& params = {});

}  // namespace kestrun::dsp

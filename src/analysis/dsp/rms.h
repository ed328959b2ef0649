#pragma once

// Root-mean-square level of a signal, frame by frame.

#include <span>
#include <vector>

namespace kestrun::dsp {

struct RmsParams {
  int frame_length = 2048;  // samples per frame (about 93 ms at 22050 Hz)
  int hop_length = 512;     // samples between frame starts (about 23 ms at 22050 Hz)
  bool center = true;  // frame t centred on sample t * hop_length, frame_length / 2 zeros padded each side
};

// sqrt(mean(x^2)) over each frame, on the frame grid of the STFT with the
// same sizes: 1 + n / hop_length frames when centred, and none when an
// uncentred signal is shorter than one frame. Squares and their mean are
// taken in single precision with NumPy's pairwise summation, so values agree
// with librosa.feature.rms bit for bit. Throws std::invalid_argument on bad
// parameters.
std::vector<float> rms(std::span<const float> y, const RmsParams& params = {});
// The same for double-precision samples, each rounded to single precision
// first: exactly the rms of the signal converted to float, without the copy.
std::vector<float> rms(std::span<const double> y, const RmsParams& params = {});

}  // namespace kestrun::dsp

#pragma once

// Root-mean-square level of a signal, frame by frame.

#include <cstddef>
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

// rms() of a signal that arrives piece by piece and is never whole in
// memory: add() its samples in order, then finish() gives rms()'s frames of
// the whole signal to the last bit. Only a frame's worth of samples is kept.
class RunningRms {
 public:
  // Throws std::invalid_argument on bad parameters.
  explicit RunningRms(const RmsParams& params = {});
  void add(std::span<const float> samples);
  // The frames; call once, after the last add().
  std::vector<float> finish();

 private:
  // Adds samples of the padded signal and takes out the frames they complete.
  void append(std::span<const float> padded);

  std::size_t frame_length_;
  std::size_t hop_;
  std::size_t pad_;
  std::size_t skip_ = 0;        // padded samples still to come before the next frame starts
  std::vector<float> pending_;  // the padded signal from the next frame's start on
  std::vector<float> squares_;
  std::vector<float> out_;
};

}  // namespace kestrun::dsp

#pragma once

// Where the harmony changes: a pitch-class profile of each frame, and how far
// the profile of the moment after each frame lies from that of the moment
// before it. Chords change on bar lines, so the curve repeats at the bar.

#include <span>
#include <vector>

#include <Eigen/Core>

namespace kestrun::dsp {

struct ChordChangeParams {
  int n_fft = 2048;        // samples per frame (about 93 ms at 22050 Hz)
  int hop_length = 1024;   // samples between frames (about 46 ms at 22050 Hz)
  double min_hz = 100.0;   // the bins from here ...
  double max_hz = 5000.0;  // ... up to here count towards the pitch classes
  double window_s = 0.25;  // the profiles averaged before and after each frame
};

// The pitch class (0 = C) of each of the n_fft / 2 + 1 STFT bins of
// pitch_class_profile, -1 for the bins it leaves out. Throws
// std::invalid_argument on bad parameters.
std::vector<int> bin_pitch_classes(double sample_rate, const ChordChangeParams& params = {});

// One frame of pitch_class_profile from its power spectrum and the classes of
// bin_pitch_classes: `out` (12 values) is overwritten.
void pitch_classes_of_frame(std::span<const float> power, const std::vector<int>& classes,
                            Eigen::Ref<Eigen::VectorXf> out);

// 12 x frames (1 + n / hop_length, frames centred): the power of the STFT
// bins from min_hz to max_hz summed into the pitch class of the semitone
// nearest to each (A = 440 Hz, row 0 = C), each frame divided by its largest
// class (a frame without power stays zero). A coarse chroma: bins 10.8 Hz
// apart at n_fft 2048 blur the semitones below about 200 Hz, which the
// chords above it outweigh. Throws std::invalid_argument on bad parameters.
Eigen::MatrixXf pitch_class_profile(std::span<const float> y, double sample_rate,
                                    const ChordChangeParams& params = {});

// One value per frame of `profile`: 1 minus the cosine similarity of the
// mean profile of the window_s before the frame and that of the window_s
// from it on (in whole frames; 0 at the frames whose windows do not fit, or
// where either mean is zero). Notes within one chord keep it low; a new chord
// raises it.
std::vector<float> chord_change_curve(const Eigen::MatrixXf& profile, double frames_per_s,
                                      const ChordChangeParams& params = {});

// The normalised autocorrelation of `curve` (its mean removed; each lag's sum
// divided by the values it spans, then by that at lag 0), its largest value
// at the lags within `tolerance` (a fraction) of `lag` frames. NaN when that
// range reaches lag 0 or the curve's end, or the curve is constant.
double periodicity_near(std::span<const float> curve, double lag, double tolerance);

}  // namespace kestrun::dsp

#pragma once

// Short-time Fourier transform of a mono signal, laid out as (frequency bin,
// frame) with one column per frame.

#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include <Eigen/Core>

namespace kestrun::dsp {

struct StftParams {
  int n_fft = 2048;      // window and transform length, samples (about 93 ms at 22050 Hz)
  int hop_length = 512;  // samples between frame starts (about 23 ms at 22050 Hz)
  bool center = true;    // frame t centred on sample t * hop_length (n_fft / 2 zeros padded each side)
};

// Periodic Hann window (the DFT-even form used for spectral analysis).
std::vector<double> hann_window(int length);

// Zeros padded before the signal (and after it): n_fft / 2 when centred.
std::size_t stft_padding(const StftParams& params);

// Number of frames: 1 + n_samples / hop_length when centred.
std::size_t stft_frame_count(std::size_t n_samples, const StftParams& params = {});

// Calls `visit(frame, spectrum)` for every frame in order; the spectrum holds
// the n_fft / 2 + 1 complex coefficients of the windowed frame, computed in
// double precision. Throws std::invalid_argument on bad parameters.
using StftFrameVisitor =
    std::function<void(std::size_t frame, std::span<const std::complex<double>> spectrum)>;
void for_each_stft_frame(std::span<const float> y, const StftParams& params, const StftFrameVisitor& visit);
// Only frames [begin, end), end clamped to the frame count.
void for_each_stft_frame(std::span<const float> y, const StftParams& params, std::size_t begin,
                         std::size_t end, const StftFrameVisitor& visit);

// Calls `visit(frame, power)` for every frame in order with the power
// spectrum |STFT|^2 of the frame (n_fft / 2 + 1 values, computed in double
// precision and rounded once), without keeping the complex spectrum.
// Long signals are split among the work pool's threads: `visit` may then run
// on several threads at once, for different frames.
using PowerFrameVisitor = std::function<void(std::size_t frame, std::span<const float> power)>;
void for_each_power_frame(std::span<const float> y, const StftParams& params, const PowerFrameVisitor& visit);

// The same power spectra, of frames [begin, end) only, on the calling thread,
// for a signal that arrives in pieces: `window` holds its samples from
// `first_sample` on. Samples after the window read as zero, as past the end of
// the signal, so a frame that reaches beyond it is only right once the window
// holds the end. Throws std::invalid_argument when a frame would reach before
// the window.
void for_each_power_frame_of_window(std::span<const float> window, std::size_t first_sample,
                                    const StftParams& params, std::size_t begin, std::size_t end,
                                    const PowerFrameVisitor& visit);

// Complex STFT, (n_fft / 2 + 1) x frames, rounded to single precision.
Eigen::MatrixXcf stft(std::span<const float> y, const StftParams& params = {});
// Columns [begin, end) of stft(y, params), end clamped to the frame count:
// a long signal's transform a block of frames at a time. Long blocks are
// split among the work pool's threads.
Eigen::MatrixXcf stft_frames(std::span<const float> y, const StftParams& params, std::size_t begin,
                             std::size_t end);

// |STFT| and |STFT|^2, (n_fft / 2 + 1) x frames, each value computed from the
// double-precision transform and rounded once.
Eigen::MatrixXf magnitude_spectrogram(std::span<const float> y, const StftParams& params = {});
Eigen::MatrixXf power_spectrogram(std::span<const float> y, const StftParams& params = {});

}  // namespace kestrun::dsp

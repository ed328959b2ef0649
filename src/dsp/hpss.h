#pragma once

// Harmonic-percussive separation by median filtering (Fitzgerald 2010, with
// the margins of Driedger, Mueller and Disch 2014): sustained tones are
// smooth along time in a spectrogram, drum hits smooth along frequency.

#include <optional>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "dsp/istft.h"
#include "dsp/stft.h"

namespace kestrun::dsp {

struct HpssParams {
  int harmonic_width = 31;    // median along time, frames (about 0.72 s at 22050 Hz, hop 512)
  int percussive_width = 31;  // median along frequency, bins (about 334 Hz at 22050 Hz, n_fft 2048)
  double power = 2.0;         // soft-mask exponent; infinity gives a hard (0 or 1) mask
  // A part keeps a bin only where its median exceeds `margin` times the
  // other's; at margins above 1 some energy goes to neither part. Both 1
  // means no margin: the two masks then add up to one everywhere.
  double harmonic_margin = 1.0;
  double percussive_margin = 1.0;
};

struct HpssMasks {
  Eigen::MatrixXf harmonic;  // same shape as the magnitude spectrogram, values 0 to 1
  Eigen::MatrixXf percussive;
};

// Masks of a magnitude spectrogram (bins x frames). With H and P its median
// filters along time and along frequency, the harmonic mask is the soft mask
// H^p / (H^p + (margin_h P)^p) and the percussive mask
// P^p / (P^p + (margin_p H)^p), both in single precision. Where both terms
// are 0 (below the smallest normal float) the masks are 0.5 without a
// margin and 0 with one. Throws std::invalid_argument for widths below 1, a
// power that is not positive or a margin below 1.
HpssMasks hpss_masks(const Eigen::MatrixXf& magnitude, const HpssParams& params = {});

struct HpssSpectrograms {
  Eigen::MatrixXcf harmonic;
  Eigen::MatrixXcf percussive;
};

// The complex STFT split by the masks of its magnitude: each part keeps the
// phase of the mixture.
HpssSpectrograms hpss(const Eigen::MatrixXcf& stft_matrix, const HpssParams& params = {});

struct HpssSignals {
  std::vector<float> harmonic;  // as long as the input
  std::vector<float> percussive;
};

// Harmonic and percussive parts of a signal: STFT (`stft`, periodic Hann
// window), separation, and the inverse STFT of each part at the input's
// length. The two inverse transforms run at once when there is a second
// core.
HpssSignals hpss_signals(std::span<const float> y, const HpssParams& params = {},
                         const StftParams& stft = {});

// Only one of the two parts, for one inverse transform instead of two.
std::vector<float> harmonic_part(std::span<const float> y, const HpssParams& params = {},
                                 const StftParams& stft = {});
std::vector<float> percussive_part(std::span<const float> y, const HpssParams& params = {},
                                   const StftParams& stft = {});

// One separation for two users: the magnitude |STFT| of y, its harmonic part
// separated with `harmonic`'s margins and its percussive part with
// `percussive`'s, from one STFT and one pair of median filters. The parts
// are exactly harmonic_part(y, *harmonic) and percussive_part(y,
// *percussive); an absent parameter set leaves its part empty, and with
// neither only the magnitude is computed. Given both, they must agree on the
// filter widths and the mask power (std::invalid_argument otherwise). Given
// `percussive_sink`, the percussive part goes to it as its samples are
// finished and is not kept.
struct SharedHpss {
  Eigen::MatrixXf magnitude;  // bins x frames, |z| of each single-precision STFT value
  std::vector<float> harmonic;
  std::vector<float> percussive;
};
SharedHpss hpss_shared(std::span<const float> y, const std::optional<HpssParams>& harmonic,
                       const std::optional<HpssParams>& percussive, const StftParams& stft = {},
                       const SampleSink& percussive_sink = nullptr);

}  // namespace kestrun::dsp

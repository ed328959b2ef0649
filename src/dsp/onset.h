#pragma once

// Onset strength: how much the spectrum rises from one frame to the next.

#include <cstddef>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "app/core/audio_signal.h"
#include "dsp/mel.h"
#include "dsp/stft.h"

namespace kestrun::dsp {

// How the per-band increases of one frame are combined.
enum class BandAggregate { mean, median };

struct OnsetParams {
  StftParams stft;  // n_fft 2048, hop 512, centred
  MelParams mel;    // 128 bands, 0 Hz to half the sample rate
  int lag = 1;      // frames between the compared spectra
  BandAggregate aggregate = BandAggregate::mean;
};

// Onset strength from a dB mel spectrogram (bands x frames): for each frame,
// the positive increases of every band over the frame `lag` earlier,
// aggregated over bands. The result has one value per spectrogram frame and
// starts with lag zeros, plus n_fft / (2 hop) more when the frames are centred,
// so that each value lines up with the frame where the rise is heard. A block
// of rows (a band of the spectrogram) is read where it lies, without a copy.
std::vector<float> onset_strength_from_db(Eigen::Ref<const Eigen::MatrixXf> mel_db,
                                          const OnsetParams& params = {});

// Onset strength of a signal: power mel spectrogram in dB (ref 1, top 80 dB),
// then onset_strength_from_db.
std::vector<float> onset_strength(std::span<const float> y, double sample_rate,
                                  const OnsetParams& params = {});
std::vector<float> onset_strength(const AudioSignal& signal, const OnsetParams& params = {});

namespace detail {

// The median of `zeros` zeros and the positive values `positives` (the
// middle value, or the mean of the two middle values in single precision),
// found among the positive values only; reorders them.
float median_of_rises(std::span<float> positives, std::size_t zeros);

}  // namespace detail

}  // namespace kestrun::dsp

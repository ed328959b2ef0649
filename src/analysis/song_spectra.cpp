/*
 * Computes the spectral views of a song once, so that later analyses can share them.
 * compute_song_spectra runs one STFT with the optional separation, then fills the cached curves
 * through the same functions that readers call later. Those functions return the cached value when
 * it is present and compute it otherwise. release_magnitude therefore belongs after the last
 * direct use of the magnitude.
 */
#include "analysis/song_spectra.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "dsp/chroma.h"
#include "dsp/hpss.h"
#include "dsp/mel.h"
#include "dsp/onset.h"
#include "dsp/rms.h"
#include "dsp/spectral.h"
#include "dsp/tuning.h"

namespace kestrun {

SongSpectra compute_song_spectra(const AudioSignal& song, SongSpectraParts parts) {
  if (song.samples.empty()) throw std::invalid_argument("song spectra: the signal holds no samples");
  const dsp::StftParams stft{.n_fft = 2048, .hop_length = kAnalysisHop, .center = true};
  // An empty optional tells hpss_shared to leave that part out.
  std::optional<dsp::HpssParams> harmonic;
  std::optional<dsp::HpssParams> percussive;
  if (parts.voice_harmonic) harmonic = dsp::HpssParams{.harmonic_margin = 4.0, .percussive_margin = 4.0};
  if (parts.percussive) percussive = dsp::HpssParams{};
  // The percussive part goes straight into its RMS as the inverse STFT
  // finishes it.
  dsp::RunningRms percussive_rms({.frame_length = 2048, .hop_length = kAnalysisHop});
  // Stays empty when no percussive part is wanted. Otherwise it holds a reference to
  // percussive_rms, which outlives the call below.
  dsp::SampleSink to_rms;
  if (percussive) to_rms = [&percussive_rms](std::span<const float> samples) { percussive_rms.add(samples); };
  dsp::SharedHpss shared = dsp::hpss_shared(song.samples, harmonic, percussive, stft, to_rms);
  SongSpectra spectra;
  // Has to be in place before the curves and the chroma below, which read it from spectra.
  spectra.magnitude = std::move(shared.magnitude);
  if (percussive) spectra.percussive_rms = percussive_rms.finish();
  spectra.voice_harmonic = std::move(shared.harmonic);
  // If the onset envelope throws, the flatness is not tried and both stay absent; if only the
  // flatness throws, the onset envelope is kept.
  try {
    spectra.onset = onset_envelope(spectra, song.sample_rate);
    spectra.flatness = song_flatness(spectra);
  } catch (const std::exception&) {
    // Left to the reader of the curve that failed.
  }
  if (parts.chroma) {
    try {
      spectra.chroma = song_chroma(song, spectra);
    } catch (const std::exception&) {
      // Left to its reader too.
    }
  }
  return spectra;
}

std::vector<float> onset_envelope(const SongSpectra& spectra, int sample_rate) {
  if (spectra.onset) return *spectra.onset;
  dsp::OnsetParams params;
  // Recovers the FFT size from the bin count, n_fft / 2 + 1: 1025 rows give 2048.
  params.stft.n_fft = static_cast<int>(2 * (spectra.magnitude.rows() - 1));
  params.stft.hop_length = kAnalysisHop;
  return dsp::onset_strength_from_db(
      dsp::power_to_db(dsp::mel_spectrogram_from_magnitude(spectra.magnitude, sample_rate)), params);
}

std::vector<double> song_flatness(const SongSpectra& spectra) {
  if (spectra.flatness) return *spectra.flatness;
  return dsp::spectral_flatness(spectra.magnitude);
}

Eigen::MatrixXf song_chroma(const AudioSignal& song, const SongSpectra& spectra) {
  if (spectra.chroma) return *spectra.chroma;
  dsp::ChromaCqtParams chroma;
  chroma.hop_length = kAnalysisHop;
  // With the magnitude released, the tuning stays unset and chroma_cqt works from the samples.
  if (spectra.magnitude.size() > 0) {
    dsp::TuningParams tuning;
    tuning.bins_per_octave = chroma.bins_per_octave;
    chroma.tuning = dsp::estimate_tuning_from_magnitude(spectra.magnitude, song.sample_rate, tuning);
  }
  return dsp::chroma_cqt(song.samples, song.sample_rate, chroma);
}

void release_magnitude(SongSpectra& spectra) {
  // Without both curves cached, their readers would still need the magnitude. Assigning an empty
  // matrix gives its storage back.
  if (spectra.onset && spectra.flatness) spectra.magnitude = Eigen::MatrixXf();
}

double analysis_frame_time(std::size_t frame, int sample_rate) {
  return static_cast<double>(frame * kAnalysisHop) / sample_rate;
}

std::vector<std::size_t> frames_at_or_after(const std::vector<double>& times, std::size_t frame_count,
                                            int sample_rate) {
  // Clamping to frame_count - 1 below would wrap around for zero.
  if (frame_count == 0) throw std::invalid_argument("frames_at_or_after: no frames");
  std::vector<double> frame_times(frame_count);
  for (std::size_t i = 0; i < frame_count; ++i) frame_times[i] = analysis_frame_time(i, sample_rate);
  std::vector<std::size_t> frames;
  frames.reserve(times.size());
  for (const double t : times) {
    // The times may come in any order, as only frame_times must ascend. At 22050 Hz frame 1 lies
    // at 0.0232 s and frame 2 at 0.0464 s, so 0.03 s gives frame 2.
    const auto at = std::lower_bound(frame_times.begin(), frame_times.end(), t);
    frames.push_back(std::min(static_cast<std::size_t>(at - frame_times.begin()), frame_count - 1));
  }
  return frames;
}

}  // namespace kestrun

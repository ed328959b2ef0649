#pragma once

// The spectral views of a song that the energy map, the build-ups, the
// vocal presence and the sections share, computed once per song.

#include <optional>
#include <vector>

#include <Eigen/Core>

#include "app/core/audio_signal.h"

namespace kestrun {

// Analysis frames of every per-frame measure: 512 samples apart (about 23 ms
// at 22050 Hz), frame i centred on sample i * 512.
inline constexpr int kAnalysisHop = 512;

struct SongSpectra {
  // |STFT| of the whole song (2048-sample periodic Hann window, hop 512,
  // centred frames), bins x frames; empty once released.
  Eigen::MatrixXf magnitude;
  // RMS of the percussive part, separated without margin, in 2048-sample
  // frames on the analysis frames: the energy map's. The part itself is
  // never kept.
  std::vector<float> percussive_rms;
  // Harmonic part, separated with a margin of 4: the vocal presence.
  std::vector<float> voice_harmonic;
  // The two curves of the magnitude that several analyses read, computed
  // once with it; absent where they could not be computed, so that their
  // readers compute them again and meet the error themselves.
  std::optional<std::vector<float>> onset;
  std::optional<std::vector<double>> flatness;
  // The constant-Q chroma on the analysis frames (song_chroma), absent
  // likewise or when not asked for.
  std::optional<Eigen::MatrixXf> chroma;
};

// Which separated parts to compute besides the magnitude.
struct SongSpectraParts {
  bool percussive = true;
  bool voice_harmonic = true;
  bool chroma = true;
};

// One STFT and, when a part is asked for, one median-filter separation
// (31 frames along time, 31 bins along frequency, soft masks of power 2),
// then the onset envelope, the flatness and, when asked for, the chroma.
// Each part is exactly what a separation of its own would give. Throws
// std::invalid_argument for an empty signal.
SongSpectra compute_song_spectra(const AudioSignal& song, SongSpectraParts parts = {});

// Onset strength (spectral flux) of the song from its magnitude: the mel
// power spectrogram (128 Slaney bands up to half the sample rate) in dB (ref
// 1, top 80 dB), the mean rise of the bands over the frame before, lined up
// with the centred frames. One value per frame: spectra.onset when it is
// there.
std::vector<float> onset_envelope(const SongSpectra& spectra, int sample_rate);

// Spectral flatness of each frame of the magnitude: spectra.flatness when it
// is there.
std::vector<double> song_flatness(const SongSpectra& spectra);

// Constant-Q chroma of the song (12 pitch classes, hop 512, the default
// chroma_cqt settings otherwise), its tuning estimated from the magnitude
// (estimate_tuning_from_magnitude), or from the samples once the magnitude is
// released. spectra.chroma when it is there. Throws as chroma_cqt.
Eigen::MatrixXf song_chroma(const AudioSignal& song, const SongSpectra& spectra);

// Frees the magnitude, which nothing after the energy map reads but for its
// two curves; where either of them is missing the magnitude stays.
void release_magnitude(SongSpectra& spectra);

// Time of analysis frame i, seconds: i * 512 / sample_rate.
double analysis_frame_time(std::size_t frame, int sample_rate);

// For each time, the first of `frame_count` analysis frames whose time is at
// or after it (a binary search over the frame times), clamped to the last
// frame. frame_count must be at least 1.
std::vector<std::size_t> frames_at_or_after(const std::vector<double>& times, std::size_t frame_count,
                                            int sample_rate);

}  // namespace kestrun

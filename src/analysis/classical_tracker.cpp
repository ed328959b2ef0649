#include "analysis/beat_trackers.h"

#include <stdexcept>

#include "app/core/threads.h"
#include "dsp/chord_changes.h"
#include "dsp/mel.h"
#include "dsp/metrical_level.h"
#include "dsp/onset.h"
#include "media/audio_decode.h"

namespace kestrun {

dsp::BeatTrackParams fallback_beat_params() {
  dsp::BeatTrackParams params;
  params.hop_length = 128;  // about 6 ms at 22050 Hz
  params.whole_frame_period = false;
  params.sub_frame_tempo = true;
  params.tempogram_frame_step = 16;  // the tempogram's mean over frames 93 ms apart, 86 to an 8 s window
  params.onset_lag_correction = true;
  return params;
}

namespace {

dsp::StftParams pitch_class_stft(const dsp::MetricalLevelParams& level) {
  return {level.chords.n_fft, level.chords.hop_length, true};
}

}  // namespace

FallbackSpectraStream::FallbackSpectraStream(double sample_rate)
    : classes_(dsp::bin_pitch_classes(sample_rate, dsp::MetricalLevelParams{}.chords)) {
  const dsp::OnsetParams onset = dsp::beat_onset_params(fallback_beat_params());
  const dsp::StftParams chords = pitch_class_stft(dsp::MetricalLevelParams{});
  // The profile's frames must be every few of the mel spectrogram's.
  if (chords.n_fft != onset.stft.n_fft || chords.hop_length % onset.stft.hop_length != 0) {
    throw std::logic_error("FallbackSpectraStream: the pitch-class frames are none of the mel frames");
  }
  dsp::PowerTap tap{static_cast<std::size_t>(chords.hop_length / onset.stft.hop_length),
                    [this](std::size_t frame, std::span<const float> power) {
                      profile_.resize(12 * (frame + 1));
                      dsp::pitch_classes_of_frame(
                          power, classes_, Eigen::Map<Eigen::VectorXf>(profile_.data() + 12 * frame, 12));
                    }};
  mel_ =
      std::make_unique<dsp::MelStream>(sample_rate, onset.stft, onset.mel, dsp::DbParams{}, std::move(tap));
}

FallbackSpectraStream::~FallbackSpectraStream() = default;

void FallbackSpectraStream::push(std::span<const float> samples) { mel_->push(samples); }

FallbackSpectra FallbackSpectraStream::finish() {
  FallbackSpectra spectra;
  spectra.mel_db = mel_->finish();  // the stream's thread has ended: the profile is complete
  spectra.pitch_classes =
      Eigen::Map<const Eigen::MatrixXf>(profile_.data(), 12, static_cast<Eigen::Index>(profile_.size() / 12));
  return spectra;
}

ClassicalBeats classical_beat_times(const AudioSignal& signal, std::optional<FallbackSpectra> spectra) {
  const dsp::BeatTrackParams params = fallback_beat_params();
  const dsp::OnsetParams onset = dsp::beat_onset_params(params);
  const dsp::MetricalLevelParams level;
  if (spectra && (spectra->mel_db.rows() != onset.mel.n_mels ||
                  static_cast<std::size_t>(spectra->mel_db.cols()) !=
                      dsp::stft_frame_count(signal.samples.size(), onset.stft) ||
                  spectra->pitch_classes.rows() != 12 ||
                  static_cast<std::size_t>(spectra->pitch_classes.cols()) !=
                      dsp::stft_frame_count(signal.samples.size(), pitch_class_stft(level)))) {
    throw std::invalid_argument("classical_beat_times: the spectra do not fit the signal");
  }
  // One dB mel spectrogram serves the tracker's envelope and the level step's bands.
  const Eigen::MatrixXf db =
      spectra
          ? std::move(spectra->mel_db)
          : dsp::power_to_db(dsp::mel_spectrogram(signal.samples, signal.sample_rate, onset.stft, onset.mel));
  // What the level step reads of the spectra needs nothing of the standard
  // tracker's result: it is made beside the tracker, in two tasks, so that
  // whichever thread is free first takes the low band's tempogram.
  std::vector<float> envelope;
  dsp::BeatTrackResult standard;
  dsp::LevelEvidence evidence;
  run_indexed_in_parallel(3, 2, [&](std::size_t task) {
    if (task == 0) {
      envelope = dsp::onset_strength_from_db(db, onset);
      standard = dsp::beat_track_onsets(envelope, signal.sample_rate, params);
    } else if (task == 2) {
      evidence.low_tempogram = dsp::level_low_tempogram(db, signal.sample_rate, params, level);
    } else {
      evidence.percussive_low = dsp::level_percussive_low(db, signal.sample_rate, params, level);
      evidence.chord_changes = dsp::level_chord_changes(
          spectra ? spectra->pitch_classes
                  : dsp::pitch_class_profile(signal.samples, signal.sample_rate, level.chords),
          signal.sample_rate, level);
    }
  });
  dsp::MetricalLevel chosen =
      dsp::choose_metrical_level(standard, envelope, evidence, signal.sample_rate, params, level);
  if (chosen.off_beat) {
    // The mid band can only keep the beats from moving off the beats, so it
    // is read only for the few songs where they would.
    evidence.mid_band = dsp::level_mid_band(db, signal.sample_rate, params, level);
    chosen = dsp::choose_metrical_level(standard, envelope, evidence, signal.sample_rate, params, level);
  }
  return {chosen.beat_times, standard.beat_times};
}

dsp::BeatTrackResult track_beats_file(const std::string& path, const ToolLocator& tools) {
  return dsp::beat_track(decode_audio(path, kAnalysisSampleRate, tools));
}

}  // namespace kestrun

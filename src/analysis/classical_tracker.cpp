#include "analysis/beat_trackers.h"

#include <stdexcept>

#include "analysis/dsp/mel.h"
#include "analysis/dsp/metrical_level.h"
#include "analysis/dsp/onset.h"
#include "app/core/threads.h"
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

std::unique_ptr<dsp::MelStream> fallback_mel_stream(double sample_rate) {
  const dsp::OnsetParams onset = dsp::beat_onset_params(fallback_beat_params());
  return std::make_unique<dsp::MelStream>(sample_rate, onset.stft, onset.mel, dsp::DbParams{});
}

ClassicalBeats classical_beat_times(const AudioSignal& signal, std::optional<Eigen::MatrixXf> mel_db) {
  const dsp::BeatTrackParams params = fallback_beat_params();
  const dsp::OnsetParams onset = dsp::beat_onset_params(params);
  if (mel_db &&
      (mel_db->rows() != onset.mel.n_mels || static_cast<std::size_t>(mel_db->cols()) !=
                                                 dsp::stft_frame_count(signal.samples.size(), onset.stft))) {
    throw std::invalid_argument("classical_beat_times: the mel spectrogram does not fit the signal");
  }
  // One dB mel spectrogram serves the tracker's envelope and the level step's bands.
  const Eigen::MatrixXf db =
      mel_db
          ? std::move(*mel_db)
          : dsp::power_to_db(dsp::mel_spectrogram(signal.samples, signal.sample_rate, onset.stft, onset.mel));
  // What the level step reads of the spectrogram needs nothing of the
  // standard tracker's result: it is made beside the tracker.
  const dsp::MetricalLevelParams level;
  std::vector<float> envelope;
  dsp::BeatTrackResult standard;
  dsp::LevelEvidence evidence;
  run_indexed_in_parallel(2, 2, [&](std::size_t task) {
    if (task == 0) {
      envelope = dsp::onset_strength_from_db(db, onset);
      standard = dsp::beat_track_onsets(envelope, signal.sample_rate, params);
      evidence.low_tempogram = dsp::level_low_tempogram(db, signal.sample_rate, params, level);
    } else {
      evidence.percussive_low = dsp::level_percussive_low(db, signal.sample_rate, params, level);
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

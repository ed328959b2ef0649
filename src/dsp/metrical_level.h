#pragma once

// The step after the standard beat tracker: which metrical level the beats
// are at, and whether they sit on the off-beats.
//
// The standard tracker takes the tempo whose periodicity in the onset
// envelope, weighted by a prior around 120 BPM, is strongest; where an
// eighth-note level or a dotted level is as periodic as the beat it can settle
// on the wrong level. First the bar may give the beat away: a bar that is no
// whole number of tracked periods but a whole number of 4/3 of them says that
// a syncopated dotted figure was taken for the beat. Otherwise this step asks
// the low band, where kick drum and bass mark the beat (hi-hats on the eighths
// add little there), which of the related periods it supports, under the same
// prior. Then it asks whether the percussive part of the low band's onsets
// (the kick drum, not a bass line on the off-beats) falls clearly between the
// beats rather than on them.

#include <span>
#include <vector>

#include <Eigen/Core>

#include "dsp/beat_track.h"
#include "dsp/chord_changes.h"

namespace kestrun::dsp {

struct MetricalLevelParams {
  double low_band_max_hz = 200.0;  // kick drum and bass fundamentals
  // Candidate beat periods as multiples of the tracker's period p: p, p/2,
  // 2p/3, 3p/2. The first is kept on a tie. Twice the period is no candidate:
  // in a half-time groove the kick and the bass repeat every two beats, so the
  // low band favours 2p as much in a 120 BPM half-time song as in a 60 BPM
  // ballad, and nothing it holds tells the two apart.
  std::vector<double> period_factors = {1.0, 0.5, 2.0 / 3.0, 1.5};
  // The mid band, where snare drum and claps mark the backbeat on the beats
  // (the low band's kicks and bass notes fall both on and between them).
  double mid_band_min_hz = 200.0;
  double mid_band_max_hz = 2000.0;
  // A candidate's periodicity is taken together with the strongest of these
  // multiples of its period, where the bar of the true beat repeats (two,
  // three or four beats to the bar).
  std::vector<int> bar_multiples = {2, 3, 4};
  // The low band's percussive part for the off-beat test (harmonic-percussive
  // separation of the mel spectrogram): sounds steadier than this many frames
  // along time count as tones (17 frames, about 0.1 s at hop 128), ...
  int harmonic_width = 17;
  int percussive_width = 17;  // ... hits spread over this many mel bands count as drums
  int peak_radius = 3;        // frames either side searched for an onset at a beat (about 17 ms at hop 128)
  // How much more percussive onset strength the low band must show half-way
  // between the beats than at them, on average, for the beats to move there; in units of
  // the spread of its peaks. Half a spread is a clear majority of kicks and
  // bass notes off the beats, not the odd syncopation. The beats stay where
  // the mid band's onsets favour them by as much: an eighth-note bass line
  // can outweigh kicks on every other beat, but a backbeat marks the beats.
  double off_beat_margin = 0.5;
  // The bar test for a beat of 4/3 the tracker's period, the level a
  // syncopated figure of dotted notes (3 + 3 + 2 sixteenths) can hide: the
  // onset envelope's periodicity at lags of a bar, from a bar of four beats
  // at 160 BPM to one at 48 BPM, ...
  double min_bar_s = 1.5;
  double max_bar_s = 5.0;
  // ... where a lag within this many of the tracker's periods of a whole
  // multiple of the period counts as one.
  double multiple_tolerance = 0.25;
  // The tightness of the tracking at 4/3 of the period, four times the
  // standard 100: the syncopation that led the tracker to 3/4 of the beat
  // would pull a looser chain off the beat onto the dotted notes again.
  double syncopated_tightness = 400.0;
  // The same bar test on the harmony, for the period the low band chose:
  // chords that change every four beats of 4/3 that period (a bar from
  // min_bar_s to max_bar_s), and clearly less often every three or four of
  // the period itself, say that the period is 3/4 of the beat. The onsets
  // miss this where a syncopated figure runs across the bar lines.
  ChordChangeParams chords;  // the chord change curve's settings
  // Clearly: the curve's periodicity (from -1 to 1) at the longer bar exceeds
  // the larger of the other two by this much (on the beat corpus's songs:
  // below 0 at the right level, above 0.4 at a dotted one).
  double dotted_harmony_margin = 0.2;
  double harmony_lag_tolerance = 0.03;  // each bar lag read within 3 % of it (tempo drift, rounding)
};

// The onset envelope's periodicity at bar lags (mean tempogram, as the tempo
// estimate reads it; lags from min_bar_s to max_bar_s).
struct BarFit {
  double tracked = 0.0;  // its largest value at whole multiples of the tracker's period
  double longer = 0.0;   // ... at whole multiples of 4/3 of the period that are none of the period
};

// The bar fit of `envelope` for the tracker's tempo `tempo_bpm`; either value
// is minus infinity when none of its lags lies in the range and the tempogram.
// A bar that repeats at a multiple of 4/3 of the period but at none of the
// period itself says that the period is 3/4 of the beat.
BarFit bar_fit(std::span<const float> envelope, double sample_rate, double tempo_bpm,
               const BeatTrackParams& params, const MetricalLevelParams& level);

// The same from the envelope's mean tempogram as the standard tracker keeps it
// (BeatTrackResult::tempogram, made with beat_tempo_params(params)).
BarFit bar_fit(const std::vector<double>& tempogram, double sample_rate, double tempo_bpm,
               const BeatTrackParams& params, const MetricalLevelParams& level);

struct MetricalLevel {
  double period_factor = 1.0;      // the chosen period over the tracker's
  bool off_beat = false;           // the beats moved half a period
  std::vector<double> beat_times;  // seconds
};

// Onset strength of the mel bands whose centre lies below `max_hz`: the mean
// of their positive increases (onset_strength_from_db over those rows).
std::vector<float> low_band_onset_strength(const Eigen::MatrixXf& mel_db, double sample_rate, double max_hz,
                                           const OnsetParams& onset);

// Onset strength of the mel bands whose centre lies from `min_hz` up to (not
// including) `max_hz`: the mean of their positive increases. Zeros when no
// band lies there.
std::vector<float> band_onset_strength(const Eigen::MatrixXf& mel_db, double sample_rate, double min_hz,
                                       double max_hz, const OnsetParams& onset);

// Onset strength of the percussive part of the bands below `max_hz`: the mel
// power split by hpss_masks (`harmonic_width` frames along time,
// `percussive_width` bands along frequency), its percussive part back in dB,
// then low_band_onset_strength. A kick drum stays in it; a bass note, steady
// along time, mostly does not. Only the low bands and the few above them that
// the median along frequency reads are separated, so the dB floor lies 80 dB
// below the loudest of those bands.
std::vector<float> percussive_low_band_onset_strength(const Eigen::MatrixXf& mel_db, double sample_rate,
                                                      double max_hz, int harmonic_width, int percussive_width,
                                                      const OnsetParams& onset);

// The low band's mean tempogram: mean_tempogram of `low_envelope` with the
// tempo estimate's window and frame step of `params`.
std::vector<double> low_band_tempogram(std::span<const float> low_envelope, double sample_rate,
                                       const BeatTrackParams& params);

// Weighted low-band periodicity of each candidate factor, as the tempo
// estimate scores a lag: the geometric mean of the low band's mean tempogram
// (low_band_tempogram) at the candidate period and its largest value at
// `bar_multiples` of that period (all between lags), with the tempo prior of
// `params`. Beat and bar both repeating is what tells the beat from a level
// between: a dotted or an eighth-note period rarely has the bar among its
// multiples. Candidates whose period or every multiple lies outside the
// tempogram, or faster than the tempo limit, score minus infinity.
std::vector<double> level_scores(const std::vector<double>& low_tempogram, double sample_rate,
                                 double tempo_bpm, const BeatTrackParams& params,
                                 const std::vector<double>& period_factors,
                                 const std::vector<int>& bar_multiples);

// How much more the harmony repeats at a bar of four beats of 4/3 `period_s`
// than at three or four beats of `period_s` (periodicity_near of the chord
// change curve `chord_changes`, at `frames_per_s`, with the level's lag
// tolerance). NaN when the longer bar lies outside min_bar_s to max_bar_s or
// any of the lags outside the curve.
double dotted_harmony(std::span<const float> chord_changes, double frames_per_s, double period_s,
                      const MetricalLevelParams& level = {});

// Mean low-band onset strength at the beats minus that at the points half-way
// between consecutive beats, each the largest value within `radius` frames,
// in units of the spread of those largest values over the whole envelope. 0
// with fewer than two beats.
double beat_over_off_beat(const std::vector<int>& beat_frames, std::span<const float> low_envelope,
                          int radius);

// What the level step reads of the mel spectrogram in dB. None of it depends
// on the tracker's result, so it can be made beside the tracker.
struct LevelEvidence {
  std::vector<double> low_tempogram;  // level_low_tempogram
  std::vector<float> percussive_low;  // level_percussive_low
  std::vector<float> mid_band;        // level_mid_band; empty: no say in the off-beat test
  std::vector<float> chord_changes;   // level_chord_changes; empty: no say in the level
};

// low_band_tempogram of the bands below low_band_max_hz (low_band_onset_strength).
std::vector<double> level_low_tempogram(const Eigen::MatrixXf& mel_db, double sample_rate,
                                        const BeatTrackParams& params, const MetricalLevelParams& level = {});

// percussive_low_band_onset_strength with the settings of `level`.
std::vector<float> level_percussive_low(const Eigen::MatrixXf& mel_db, double sample_rate,
                                        const BeatTrackParams& params, const MetricalLevelParams& level = {});

// band_onset_strength of the mid band of `level`.
std::vector<float> level_mid_band(const Eigen::MatrixXf& mel_db, double sample_rate,
                                  const BeatTrackParams& params, const MetricalLevelParams& level = {});

// chord_change_curve of `pitch_classes`, a pitch_class_profile made with the
// level's `chords` settings.
std::vector<float> level_chord_changes(const Eigen::MatrixXf& pitch_classes, double sample_rate,
                                       const MetricalLevelParams& level = {});

// The standard tracker's result `standard` (from `envelope`, with `params`;
// the bar fit reads its tempogram when it has one) at 4/3 of its period when
// the bar fits that and not the period, else at the metrical level the low
// band supports best (level_scores of the evidence's low tempogram), taken on
// to 4/3 of that when the chord changes call it dotted (dotted_harmony above
// dotted_harmony_margin); and, unless either step took it to 4/3, moved
// half a period when the low band's percussive onsets lie clearly between the
// beats and the mid band's do not clearly mark them. A level other than the tracker's is tracked again with
// its tempo (at 4/3, with syncopated_tightness); the beat times are the tracker's own (at the tracker's
// level, exactly those of `standard`) or, moved off the off-beats, the points half-way between them.
// `evidence` must come from the spectrogram `envelope` was made from, with the same `params` and `level`.
MetricalLevel choose_metrical_level(const BeatTrackResult& standard, std::span<const float> envelope,
                                    const LevelEvidence& evidence, double sample_rate,
                                    const BeatTrackParams& params, const MetricalLevelParams& level = {});

}  // namespace kestrun::dsp

#include "dsp/metrical_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "dsp/hpss.h"
#include "dsp/level_signals.h"
#include "dsp/mel.h"

namespace kestrun::dsp {
namespace {

constexpr double kRate = 22050.0;

BeatTrackParams fine_params() {
  BeatTrackParams params;
  params.hop_length = 128;
  params.whole_frame_period = false;
  params.sub_frame_tempo = true;
  params.tempogram_frame_step = 4;
  return params;
}

// A bar of four beats of `beat_s`: a low kick on every beat (with `kick_offset_s`
// added) and a loud noise hi-hat on every beat and every off-beat; 40 s.
AudioSignal groove(double beat_s, double kick_offset_s) {
  return test::synthesize(40, 7, [&](double t, const auto& noise) {
    const double since_kick = std::fmod(t + beat_s - kick_offset_s, beat_s);
    const double since_hat = std::fmod(t, beat_s / 2);
    const double kick = 0.8 * std::sin(2 * std::numbers::pi * 55 * since_kick) * std::exp(-12 * since_kick);
    const double hat = 0.5 * noise() * std::exp(-90 * since_hat);
    return kick + hat;
  });
}

struct Tracked {
  std::vector<float> envelope;
  Eigen::MatrixXf mel_db;
  BeatTrackResult standard;
  LevelEvidence evidence;
};

Tracked track(const AudioSignal& signal, const BeatTrackParams& params) {
  const OnsetParams onset = beat_onset_params(params);
  Tracked t;
  t.mel_db = power_to_db(mel_spectrogram(signal.samples, signal.sample_rate, onset.stft, onset.mel));
  t.envelope = onset_strength_from_db(t.mel_db, onset);
  t.standard = beat_track_onsets(t.envelope, signal.sample_rate, params);
  t.evidence = {
      level_low_tempogram(t.mel_db, signal.sample_rate, params),
      level_percussive_low(t.mel_db, signal.sample_rate, params),
      level_mid_band(t.mel_db, signal.sample_rate, params),
      level_chord_changes(pitch_class_profile(signal.samples, signal.sample_rate), signal.sample_rate)};
  return t;
}

TEST(LowBandOnsetStrength, HearsTheKickAndNotTheHiHat) {
  // Kicks on the beats of 0.5 s, hi-hats on every 0.25 s: the low band rises
  // at the beats only.
  const BeatTrackParams params = fine_params();
  const Tracked t = track(groove(0.5, 0.0), params);
  const std::vector<float> low = low_band_onset_strength(t.mel_db, kRate, 200.0, beat_onset_params(params));
  ASSERT_EQ(low.size(), t.envelope.size());
  const double frames_per_s = kRate / 128;
  double on_beats = 0.0;
  double off_beats = 0.0;
  for (int k = 4; k < 70; ++k) {
    const auto beat = static_cast<std::size_t>(std::lround((0.5 * k) * frames_per_s));
    const auto off = static_cast<std::size_t>(std::lround((0.5 * k + 0.25) * frames_per_s));
    on_beats += *std::max_element(low.begin() + beat - 4, low.begin() + beat + 5);
    off_beats += *std::max_element(low.begin() + off - 4, low.begin() + off + 5);
  }
  // The noise hi-hat reaches the low bands too, but the kicks stand out.
  EXPECT_GT(on_beats, 2 * off_beats);
}

// Kicks on the beats of 0.5 s (a falling 55 Hz thump with the beater's
// click of noise) and a louder bass tone of 0.2 s on every off-beat, swelling
// in over 30 ms as a played note does, over a held low chord.
AudioSignal kicks_and_off_beat_bass() {
  return test::synthesize(30, 3, [&](double t, const auto& noise) {
    const double since_kick = std::fmod(t, 0.5);
    const double since_bass = std::fmod(t + 0.25, 0.5);
    const double pi = std::numbers::pi;
    const double thump = std::sin(2 * pi * 55 * since_kick * (1 + 2 * std::exp(-40 * since_kick)));
    const double click = noise() * std::exp(-600 * since_kick);
    const double kick = 0.5 * thump * std::exp(-14 * since_kick) + 0.3 * click;
    const double swell =
        std::min(1.0, since_bass / 0.03) * std::min(1.0, std::max(0.0, (0.2 - since_bass) / 0.03));
    const double bass = 3.0 * std::sin(2 * pi * 110 * since_bass) * swell;
    const double chord =
        0.15 * (std::sin(2 * pi * 73.4 * t) + std::sin(2 * pi * 146.8 * t) + std::sin(2 * pi * 174.6 * t));
    return kick + bass + chord;
  });
}

TEST(PercussiveLowBand, HearsTheKickRatherThanTheBassOnTheOffBeats) {
  const BeatTrackParams params = fine_params();
  const Tracked t = track(kicks_and_off_beat_bass(), params);
  std::vector<int> kicks;
  for (int k = 2; k < 58; ++k) kicks.push_back(static_cast<int>(std::lround(0.5 * k * kRate / 128)));
  const OnsetParams onset = beat_onset_params(params);
  // In the whole low band the bass's onsets outweigh the kicks; its
  // percussive part leans to the kicks (in units of the spread of its peaks).
  const std::vector<float> low = low_band_onset_strength(t.mel_db, kRate, 200.0, onset);
  const std::vector<float> drums = percussive_low_band_onset_strength(t.mel_db, kRate, 200.0, 17, 17, onset);
  ASSERT_EQ(drums.size(), low.size());
  const double in_low = beat_over_off_beat(kicks, low, 3);
  const double in_drums = beat_over_off_beat(kicks, drums, 3);
  EXPECT_LT(in_low, 0.0);
  EXPECT_GT(in_drums, 0.0);
  EXPECT_GT(in_drums, in_low + 0.25);
}

TEST(PercussiveLowBand, SeparatesOnlyTheBandsItNeeds) {
  // Separating the low bands and the bands their median along frequency
  // reads must give what separating all 128 gives, as long as the loudest
  // value lies in the low bands (the dB floor is then the same). Random
  // levels, loud below 200 Hz, with broad-band hits every 40 frames.
  const OnsetParams onset = beat_onset_params(fine_params());
  std::mt19937 random(11);
  std::uniform_real_distribution<float> level(-60.0F, -20.0F);
  Eigen::MatrixXf mel_db(128, 400);
  for (Eigen::Index t = 0; t < mel_db.cols(); ++t) {
    for (Eigen::Index b = 0; b < mel_db.rows(); ++b) {
      mel_db(b, t) = level(random) + (b < 7 ? 15.0F : 0.0F) + (t % 40 == 0 ? 20.0F : 0.0F);
    }
  }
  for (const int width : {1, 17, 31}) {
    SCOPED_TRACE(width);
    const Eigen::MatrixXf power = (mel_db.array() * (std::log(10.0F) / 10.0F)).exp().matrix();
    HpssParams split;
    split.harmonic_width = 17;
    split.percussive_width = width;
    const Eigen::MatrixXf percussive = (power.array() * hpss_masks(power, split).percussive.array()).matrix();
    Eigen::Index loudest_band = 0;
    Eigen::Index loudest_frame = 0;
    percussive.maxCoeff(&loudest_band, &loudest_frame);
    ASSERT_LT(loudest_band, 7);  // the bands below 200 Hz
    const std::vector<float> all_bands =
        low_band_onset_strength(power_to_db(percussive), kRate, 200.0, onset);
    const std::vector<float> needed =
        percussive_low_band_onset_strength(mel_db, kRate, 200.0, 17, width, onset);
    ASSERT_EQ(needed.size(), all_bands.size());
    // The float exponential of a block and of a whole matrix may round the
    // last bit differently; a band read wrongly moves values by whole dB.
    for (std::size_t i = 0; i < needed.size(); ++i) ASSERT_NEAR(needed[i], all_bands[i], 1e-3) << i;
  }
}

TEST(LevelScores, PreferThePeriodOfTheLowBand) {
  // Low-band pulses every 90 frames of 128 samples (114.8 BPM). Told a tempo
  // twice or two thirds of that, the candidates 2p and 3p/2 find the pulse; told
  // the pulse's own tempo, p keeps it.
  std::vector<float> low(9000, 0.0F);
  for (std::size_t i = 20; i < low.size(); i += 90) low[i] = 1.0F;
  const double pulse_bpm = 60.0 * kRate / (128 * 90);
  const std::vector<double> factors = {1.0, 0.5, 2.0, 2.0 / 3.0, 1.5};
  const std::vector<int> bars = {2, 3, 4};
  const BeatTrackParams params = fine_params();
  const std::vector<double> tempogram = low_band_tempogram(low, kRate, params);
  const auto best = [&](double tempo) {
    const std::vector<double> scores = level_scores(tempogram, kRate, tempo, params, factors, bars);
    return factors[static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin())];
  };
  EXPECT_EQ(best(pulse_bpm), 1.0);
  EXPECT_EQ(best(2 * pulse_bpm), 2.0);
  EXPECT_EQ(best(pulse_bpm * 1.5), 1.5);
  // A candidate faster than the tempo limit is never chosen.
  const std::vector<double> scores = level_scores(tempogram, kRate, 250.0, params, factors, bars);
  EXPECT_TRUE(std::isinf(scores[1]) && scores[1] < 0);
}

// Bars of four beats of `beat_s`, 40 s: a kick with the beater's click of
// noise every three sixteenths from each bar's start (3 + 3 + 3 + 3 + 4
// sixteenths), starting again on every downbeat. The chain of kicks is what
// repeats most often, at three quarters of the beat; the bar, four beats, is
// no whole number of those.
AudioSignal dotted_kicks(double beat_s) {
  const double sixteenth = beat_s / 4;
  return test::synthesize(40, 5, [&](double t, const auto& noise) {
    const double in_bar = std::fmod(t, 4 * beat_s);
    const double since_kick =
        in_bar < 12 * sixteenth ? std::fmod(in_bar, 3 * sixteenth) : in_bar - 12 * sixteenth;
    const double thump = 0.8 * std::sin(2 * std::numbers::pi * 55 * since_kick) * std::exp(-12 * since_kick);
    const double click = 0.4 * noise() * std::exp(-300 * since_kick);
    return thump + click;
  });
}

TEST(BarFit, TellsWhetherTheBarIsAWholeNumberOfTrackedBeats) {
  const BeatTrackParams params = fine_params();
  const MetricalLevelParams level;
  struct Case {
    const char* name;
    AudioSignal signal;
    bool longer;
  };
  const Case cases[] = {{"straight beats", groove(0.5, 0.0), false},
                        {"dotted kicks", dotted_kicks(60.0 / 104), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tracked t = track(c.signal, params);
    const BarFit fit = bar_fit(t.envelope, kRate, t.standard.tempo_bpm, params, level);
    ASSERT_TRUE(std::isfinite(fit.tracked) && std::isfinite(fit.longer));
    EXPECT_EQ(fit.longer > fit.tracked, c.longer) << fit.longer << " " << fit.tracked;
    // The tempogram the tracker kept is the one the bar fit would compute.
    const BarFit kept = bar_fit(t.standard.tempogram, kRate, t.standard.tempo_bpm, params, level);
    EXPECT_EQ(kept.tracked, fit.tracked);
    EXPECT_EQ(kept.longer, fit.longer);
  }
}

TEST(ChooseMetricalLevel, FindsTheBeatUnderDottedKicks) {
  // The standard tracker takes the chain of kicks, 3/4 of the beat, for the
  // beat; the bar moves it to the beat and the tighter chain keeps it on the
  // downbeats' grid (at the onsets, as the fallback tracker places its beats).
  const double beat_s = 60.0 / 104;
  BeatTrackParams params = fine_params();
  params.onset_lag_correction = true;
  const Tracked t = track(dotted_kicks(beat_s), params);
  ASSERT_NEAR(t.standard.tempo_bpm, 104.0 * 4 / 3, 1.0);
  const MetricalLevel level = choose_metrical_level(t.standard, t.envelope, t.evidence, kRate, params);
  EXPECT_DOUBLE_EQ(level.period_factor, 4.0 / 3.0);
  EXPECT_FALSE(level.off_beat);
  ASSERT_GT(level.beat_times.size(), 60U);
  for (double beat : level.beat_times) {
    EXPECT_NEAR(beat, beat_s * std::round(beat / beat_s), 0.01);
  }
}

TEST(DottedHarmony, TellsABarOfFourDottedBeatsFromABarOfTheBeat) {
  // Chord changes at 20 frames per second; the period is 0.5 s.
  const auto changes_every = [](double frames) {
    std::vector<float> curve(2000, 0.0F);
    for (double f = 3; f < 2000; f += frames) curve[static_cast<std::size_t>(f)] = 1.0F;
    return curve;
  };
  EXPECT_GT(dotted_harmony(changes_every(16.0 / 3.0 * 10), 20.0, 0.5), 0.5);  // four beats of 2/3 s
  EXPECT_LT(dotted_harmony(changes_every(4 * 10), 20.0, 0.5), -0.5);          // four beats of 0.5 s
  EXPECT_LT(dotted_harmony(changes_every(3 * 10), 20.0, 0.5), -0.5);          // three beats of 0.5 s
  // The longer bar below min_bar_s, and a curve too short for its lags.
  EXPECT_TRUE(std::isnan(dotted_harmony(changes_every(16.0 / 3.0 * 2), 20.0, 0.1)));
  EXPECT_TRUE(std::isnan(dotted_harmony(std::vector<float>(50, 0.0F), 20.0, 0.5)));
}

TEST(ChooseMetricalLevel, TakesTheBeatOnWhereTheChordsChangeOnDottedBars) {
  // A chain of kicks at 3/4 of the beat that runs across the bar lines: the
  // onsets never show the bar, the chords do.
  const double beat_s = 60.0 / 104;
  BeatTrackParams params = fine_params();
  params.onset_lag_correction = true;
  const Tracked t = track(test::dotted_chain_under_chords(beat_s), params);
  ASSERT_NEAR(t.standard.tempo_bpm, 104.0 * 4 / 3, 1.5);
  const MetricalLevel level = choose_metrical_level(t.standard, t.envelope, t.evidence, kRate, params);
  EXPECT_NEAR(level.period_factor, 4.0 / 3.0, 1e-12);
  // The last beats, where the signal ends in the middle of a bar, follow the kicks.
  const auto expect_on_the_beats = [beat_s](const MetricalLevel& chosen) {
    ASSERT_GT(chosen.beat_times.size(), 60U);
    for (double beat : chosen.beat_times) {
      if (beat < 38.0) {
        EXPECT_NEAR(beat, beat_s * std::round(beat / beat_s), 0.02) << beat;
      }
    }
  };
  expect_on_the_beats(level);

  // A dotted figure's kicks fall between the beats by its nature: however
  // clearly the low band's percussive onsets lie half-way, the beats stay.
  LevelEvidence half_way = t.evidence;
  std::fill(half_way.percussive_low.begin(), half_way.percussive_low.end(), 0.0F);
  for (double s = beat_s / 2; s * kRate / 128 < static_cast<double>(half_way.percussive_low.size());
       s += beat_s) {
    half_way.percussive_low[static_cast<std::size_t>(std::lround(s * kRate / 128))] = 1.0F;
  }
  half_way.mid_band.clear();
  const MetricalLevel kept = choose_metrical_level(t.standard, t.envelope, half_way, kRate, params);
  EXPECT_FALSE(kept.off_beat);
  expect_on_the_beats(kept);

  LevelEvidence no_chords = t.evidence;
  no_chords.chord_changes.clear();
  EXPECT_EQ(choose_metrical_level(t.standard, t.envelope, no_chords, kRate, params).period_factor, 1.0);
}

TEST(BeatOverOffBeat, IsPositiveOnTheBeatsAndNegativeBetweenThem) {
  std::vector<float> low(4000, 0.0F);
  for (std::size_t i = 10; i < low.size(); i += 100) low[i] = 1.0F;
  std::vector<int> on;
  std::vector<int> between;
  for (int f = 10; f < 4000; f += 100) {
    on.push_back(f);
    between.push_back(f + 50);
  }
  EXPECT_GT(beat_over_off_beat(on, low, 3), 1.0);
  EXPECT_LT(beat_over_off_beat(between, low, 3), -1.0);
  EXPECT_EQ(beat_over_off_beat({10}, low, 3), 0.0);
}

TEST(ChooseMetricalLevel, KeepsBeatsThatAreRight) {
  // Kick on every beat of 0.5 s: the standard tracker's beats stay as they are.
  const BeatTrackParams params = fine_params();
  const Tracked t = track(groove(0.5, 0.0), params);
  const MetricalLevel level = choose_metrical_level(t.standard, t.envelope, t.evidence, kRate, params);
  EXPECT_EQ(level.period_factor, 1.0);
  EXPECT_FALSE(level.off_beat);
  EXPECT_EQ(level.beat_times, t.standard.beat_times);
}

// `standard` told a tempo of 120 BPM and beats every 0.5 s from 0.5 s to
// 38.5 s, at whole frames of 128 samples.
BeatTrackResult beats_every_half_second(BeatTrackResult standard) {
  standard.beat_frames.clear();
  standard.beat_times.clear();
  for (int k = 1; k < 78; ++k) {
    standard.beat_frames.push_back(static_cast<int>(std::lround(0.5 * k * kRate / 128)));
    standard.beat_times.push_back(standard.beat_frames.back() * 128 / kRate);
  }
  standard.tempo_bpm = 120.0;
  return standard;
}

TEST(ChooseMetricalLevel, MovesBeatsOffTheHiHatsOntoTheKicks) {
  // The standard tracker is told a tempo and locks onto the loud hi-hats half a
  // beat off the kicks; the low band moves the beats onto the kicks.
  BeatTrackParams params = fine_params();
  const Tracked t = track(groove(0.5, 0.25), params);
  const BeatTrackResult on_hats = beats_every_half_second(t.standard);
  const MetricalLevel level = choose_metrical_level(on_hats, t.envelope, t.evidence, kRate, params);
  EXPECT_EQ(level.period_factor, 1.0);
  ASSERT_TRUE(level.off_beat);
  ASSERT_EQ(level.beat_times.size(), on_hats.beat_times.size() - 1);
  for (double beat : level.beat_times) {
    const double kick = 0.25 + 0.5 * std::round((beat - 0.25) / 0.5);
    EXPECT_NEAR(beat, kick, 0.01);
  }
}

TEST(ChooseMetricalLevel, KeepsBeatsThatTheBackbeatMarks) {
  // The bass between the beats outweighs the kicks in the low band, but the
  // snare marks the beats: they stay. Without the mid band they would move.
  const BeatTrackParams params = fine_params();
  const Tracked t = track(test::backbeat_over_off_beat_bass(), params);
  const BeatTrackResult on_beats = beats_every_half_second(t.standard);
  const MetricalLevel kept = choose_metrical_level(on_beats, t.envelope, t.evidence, kRate, params);
  EXPECT_EQ(kept.period_factor, 1.0);
  EXPECT_FALSE(kept.off_beat);
  EXPECT_EQ(kept.beat_times, on_beats.beat_times);

  LevelEvidence low_only = t.evidence;
  low_only.mid_band.clear();
  EXPECT_TRUE(choose_metrical_level(on_beats, t.envelope, low_only, kRate, params).off_beat);
}

// A half-time groove at 120 BPM, 40 s: kick and bass on 1, snare and bass
// on 3 of every bar of four 0.5 s beats, soft noise hi-hats on the eighths.
AudioSignal half_time_groove() {
  return test::synthesize(40, 13, [&](double t, const auto& noise) {
    const double since_kick = std::fmod(t, 2.0);
    const double since_snare = std::fmod(t + 1.0, 2.0);
    const double since_bass = std::fmod(t, 1.0);
    const double since_hat = std::fmod(t, 0.25);
    const double kick = 0.8 * std::sin(2 * std::numbers::pi * 55 * since_kick) * std::exp(-12 * since_kick);
    const double snare = 0.6 * noise() * std::exp(-30 * since_snare);
    const double bass = 0.9 * std::sin(2 * std::numbers::pi * 82 * since_bass) * std::exp(-8 * since_bass);
    const double hat = 0.05 * noise() * std::exp(-90 * since_hat);
    return kick + snare + bass + hat;
  });
}

TEST(ChooseMetricalLevel, KeepsTheBeatOfAHalfTimeGroove) {
  // Kick, snare and bass repeat every two beats, so the low band favours
  // twice the period: offered that level, it halves the tempo. The default
  // candidates leave the beat where the standard tracker found it.
  const BeatTrackParams params = fine_params();
  const Tracked t = track(half_time_groove(), params);
  ASSERT_NEAR(t.standard.tempo_bpm, 120.0, 1.0);
  EXPECT_EQ(choose_metrical_level(t.standard, t.envelope, t.evidence, kRate, params).period_factor, 1.0);
  MetricalLevelParams with_double;
  with_double.period_factors = {1.0, 0.5, 2.0, 2.0 / 3.0, 1.5};
  EXPECT_EQ(
      choose_metrical_level(t.standard, t.envelope, t.evidence, kRate, params, with_double).period_factor,
      2.0);
}

TEST(ChooseMetricalLevel, LeavesTooFewBeatsAlone) {
  const BeatTrackParams params = fine_params();
  BeatTrackResult few;
  few.tempo_bpm = 120.0;
  few.beat_frames = {10, 100, 190};
  few.beat_times = {0.1, 0.6, 1.1};
  const MetricalLevel level = choose_metrical_level(few, std::vector<float>(400, 0.0F), {}, kRate, params);
  EXPECT_EQ(level.beat_times, few.beat_times);
}

}  // namespace
}  // namespace kestrun::dsp

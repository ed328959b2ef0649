/*
 * Checks the path from audio to chord changes on synthetic sine chords. Tones are rendered to
 * samples, turned into a 12-row pitch class profile with one column per 1024 samples, and that
 * profile is reduced to a curve that should peak where the chord switches. The periodicity reading
 * is tested apart from this path, on hand-made curves whose repeat is known exactly.
 */
#include "dsp/chord_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kestrun::dsp {
namespace {

constexpr double kSongRate = 22050.0;

// Sine tones of `hz`, each chord held for `chord_s`, one after the other.
std::vector<float> chords(const std::vector<std::vector<double>>& sequence, double chord_s) {
  // The phase comes from the absolute time, so a tone shared by two neighbouring chords runs on
  // without a jump. The last sample lies just before the end, which keeps the chord index below
  // the sequence size.
  std::vector<float> y(static_cast<std::size_t>(chord_s * kSongRate * static_cast<double>(sequence.size())));
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double t = static_cast<double>(i) / kSongRate;
    double value = 0.0;
    for (double hz : sequence[static_cast<std::size_t>(t / chord_s)])
      value += std::sin(2 * std::numbers::pi * hz * t);
    y[i] = static_cast<float>(0.2 * value);
  }
  return y;
}

// C to F keeps class 0 and G to C keeps class 7, while F to G replaces all three classes.
const std::vector<double> kCMajor = {261.63, 329.63, 392.00};
const std::vector<double> kFMajor = {349.23, 440.00, 523.25};
const std::vector<double> kGMajor = {392.00, 493.88, 587.33};

TEST(PitchClassProfile, PutsEachToneInItsClass) {
  struct Case {
    const char* name;
    std::vector<double> tones;
    std::vector<int> classes;
  };
  const Case cases[] = {{"A4", {440.0}, {9}},
                        {"C major triad", kCMajor, {0, 4, 7}},
                        {"B5 with E2 below the range", {82.41, 987.77}, {11}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::MatrixXf profile = pitch_class_profile(chords({c.tones}, 2.0), kSongRate);
    ASSERT_EQ(profile.rows(), 12);
    // Two seconds are 44100 samples, so 1 + 43 = 44 frames; the column read below is 22, far from
    // both ends.
    ASSERT_EQ(profile.cols(), 1 + static_cast<Eigen::Index>(2.0 * kSongRate) / 1024);
    const Eigen::VectorXf middle = profile.col(profile.cols() / 2);
    EXPECT_FLOAT_EQ(middle.maxCoeff(), 1.0F);
    for (int pc = 0; pc < 12; ++pc) {
      const bool in_chord = std::find(c.classes.begin(), c.classes.end(), pc) != c.classes.end();
      if (in_chord) {
        EXPECT_GT(middle(pc), 0.3F) << "class " << pc;
      } else {
        EXPECT_LT(middle(pc), 0.1F) << "class " << pc;
      }
    }
  }
  // A silent frame has no maximum to scale by and must stay zero.
  const Eigen::MatrixXf silence = pitch_class_profile(std::vector<float>(22050, 0.0F), kSongRate);
  EXPECT_TRUE(silence.isZero());
  ChordChangeParams bad;
  bad.max_hz = 50.0;
  EXPECT_THROW(pitch_class_profile(std::vector<float>(100, 0.0F), kSongRate, bad), std::invalid_argument);
}

TEST(ChordChangeCurve, RisesWhereTheChordChangesOnly) {
  const double frames_per_s = kSongRate / 1024;
  const std::vector<float> curve = chord_change_curve(
      pitch_class_profile(chords({kCMajor, kFMajor, kGMajor, kCMajor}, 2.0), kSongRate), frames_per_s);
  for (double change_s : {2.0, 4.0, 6.0}) {
    // At about 21.53 frames per second, the change at 2 s falls on frame 43, and frames 42 to 44
    // are searched.
    const auto at = static_cast<std::size_t>(std::lround(change_s * frames_per_s));
    float peak = 0.0F;
    for (std::size_t f = at - 1; f <= at + 1; ++f) peak = std::max(peak, curve[f]);
    EXPECT_GT(peak, 0.3F) << "change at " << change_s << " s";
  }
  // Away from the changes (more than the window and the frame's length), one chord holds.
  for (std::size_t f = 0; f < curve.size(); ++f) {
    // Measures the distance to the nearest multiple of 2 s: 3.5 s is 0.5 s from 4 s and is
    // checked, 2.3 s is skipped. The song's start and end are multiples too, so they are exempt as
    // well.
    const double t = static_cast<double>(f) / frames_per_s;
    if (std::abs(t - 2.0 * std::round(t / 2.0)) > 0.4) {
      EXPECT_LT(curve[f], 0.02F) << "at " << t << " s";
    }
  }
  EXPECT_EQ(chord_change_curve(Eigen::MatrixXf::Zero(12, 5), frames_per_s), std::vector<float>(5, 0.0F));
}

TEST(PeriodicityNear, ReadsTheRepeatOfACurveWithinTheTolerance) {
  std::vector<float> every_20(1000, 0.0F);
  for (std::size_t i = 5; i < every_20.size(); i += 20) every_20[i] = 1.0F;
  EXPECT_GT(periodicity_near(every_20, 20.0, 0.03), 0.9);
  EXPECT_GT(periodicity_near(every_20, 20.5, 0.03), 0.9);  // 20 lies within 3 % of 20.5
  // No two pulses lie 30 apart. The result must be below zero, not just zero, which requires the
  // curve's mean to be removed first.
  EXPECT_LT(periodicity_near(every_20, 30.0, 0.03), 0.0);
  EXPECT_TRUE(std::isnan(periodicity_near(every_20, 0.5, 0.03)));     // reaches lag 0
  EXPECT_TRUE(std::isnan(periodicity_near(every_20, 1000.0, 0.03)));  // beyond the curve
  // A constant curve has no variation to correlate, so the answer is NaN and not a number that
  // could pass for a weak repeat.
  EXPECT_TRUE(std::isnan(periodicity_near(std::vector<float>(100, 1.0F), 20.0, 0.03)));
}

}  // namespace
}  // namespace kestrun::dsp

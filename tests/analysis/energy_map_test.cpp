#include "analysis/energy_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "analysis/flow_song.h"
#include "app/core/errors.h"
#include "dsp/librosa_reference.h"
#include "media/audio_decode.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

using test::LogLines;

// The generated song, decoded once for all tests of this file.
class EnergyMap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    test::make_flow_song(dir_->file("song.wav"));
    song_ = new AudioSignal(decode_audio(dir_->file("song.wav"), 22050));
  }
  static void TearDownTestSuite() {
    delete song_;
    delete dir_;
  }
  // A beat every 0.5 s from 0.25 s, the last ones after the end of the song.
  static std::vector<double> beats() { return test::regular_beats(60, 0.5, 0.25); }
  static test::TempDir* dir_;
  static AudioSignal* song_;
};
test::TempDir* EnergyMap::dir_ = nullptr;
AudioSignal* EnergyMap::song_ = nullptr;

TEST_F(EnergyMap, FollowsLibrosaOnASongWithAQuietVerseAndALoudDrop) {
  const std::string request = "flow:" + dir_->file("song.wav") + ":0.25:0.5:60";
  const auto reference = test::librosa_reference({request})[request];
  LogLines log;
  const std::vector<double> energy = compute_energy_map_ks(*song_, beats(), log.sink());
  const auto expected = reference["energy"].get<std::vector<double>>();
  ASSERT_EQ(energy.size(), expected.size());
  // Per beat, after normalisation to 0-1 over the beats. The seven curves
  // agree with librosa's to float32 rounding (single-precision STFT, mel sums
  // and CQT, as librosa computes them); through the weighted, smoothed and
  // stretched sum the largest difference measured is 4.5e-6. 1e-4 leaves room
  // for other FFT and BLAS builds while still catching any changed step (a
  // wrong weight or smoothing width moves values by 1e-2 or more).
  for (std::size_t i = 0; i < energy.size(); ++i) EXPECT_NEAR(energy[i], expected[i], 1e-4) << "beat " << i;
  EXPECT_GT(test::correlation(energy, expected), 0.999);

  // The music itself: the drop is busier than the verse at every beat.
  double verse_max = 0.0;
  double drop_min = 1.0;
  for (std::size_t i = 0; i < energy.size(); ++i) {
    const double t = beats()[i];
    if (t > 1.5 && t < test::kVerseEnd - 0.5) verse_max = std::max(verse_max, energy[i]);
    if (t > test::kBuildEnd + 1.5 && t < test::kDropEnd) drop_min = std::min(drop_min, energy[i]);
  }
  EXPECT_LT(verse_max, drop_min);

  ASSERT_EQ(log.lines.size(), 1U);
  EXPECT_EQ(log.lines[0], "KS 7-feature energy map: 60 values, range 0.000-1.000");
  // The beats after the end of the song read the last frame.
  EXPECT_EQ(energy[58], energy[59]);
}

TEST_F(EnergyMap, SharedSpectraAndTheFileGiveTheSameValuesAsTheSignalAlone) {
  const std::vector<double> alone = compute_energy_map_ks(*song_, beats(), {});
  const SongSpectra spectra = compute_song_spectra(*song_);
  EXPECT_EQ(compute_energy_map_ks(*song_, spectra, beats(), {}), alone);
  // Without the chroma made with them, the map makes the same one.
  SongSpectra without_chroma = compute_song_spectra(*song_, {.chroma = false});
  EXPECT_FALSE(without_chroma.chroma.has_value());
  EXPECT_EQ(compute_energy_map_ks(*song_, without_chroma, beats(), {}), alone);
  EXPECT_EQ(compute_energy_map_ks(dir_->file("song.wav"), beats(), {}), alone);
}

TEST_F(EnergyMap, OneBeatIsMediumAndNoBeatsAreNothingWithoutDecoding) {
  LogLines log;
  EXPECT_EQ(compute_energy_map_ks(*song_, {3.0}, log.sink()), std::vector<double>{0.5});
  EXPECT_EQ(log.lines, std::vector<std::string>{"KS 7-feature energy map: 1 values, range 0.500-0.500"});

  LogLines quiet;
  EXPECT_TRUE(compute_energy_map_ks(dir_->file("missing.wav"), {}, quiet.sink()).empty());
  EXPECT_TRUE(quiet.lines.empty());
}

TEST_F(EnergyMap, AnUnreadableFileEndsTheRun) {
  const std::string text = dir_->file("notes.mp3");
  std::ofstream(text) << "not audio";
  try {
    compute_energy_map_ks(text, {1.0, 2.0}, {});
    FAIL() << "no failure";
  } catch (const KestrunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::audio_decode);
  }
}

// The steps after the features, on curves made by hand (frame i at
// i * 512 / 22050 s).
TEST(EnergyFromFeatures, FollowsTheDocumentedSteps) {
  const double frame = 512.0 / 22050.0;
  detail::EnergyFeatures rising;
  for (auto& curve : rising) {
    curve.resize(400);
    for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<double>(i);
  }
  // Beat exactly on frame 100, just after it (frame 101), after the end.
  const auto values = detail::energy_from_features(rising, {100 * frame, 100 * frame + 1e-9, 1e6}, 22050);
  ASSERT_EQ(values.size(), 3U);
  EXPECT_EQ(values[0], 0.0);
  EXPECT_GT(values[1], 0.0);
  EXPECT_EQ(values[2], 1.0);

  // Beats within two seconds of steady curves: raw values nearly equal, yet
  // stretched to exactly 0 and 1.
  detail::EnergyFeatures steady;
  for (auto& curve : steady) {
    curve.assign(400, 1.0);
    curve[150] = 1.001;
  }
  const auto close = detail::energy_from_features(steady, {100 * frame, 150 * frame, 170 * frame}, 22050);
  EXPECT_EQ(*std::min_element(close.begin(), close.end()), 0.0);
  EXPECT_EQ(*std::max_element(close.begin(), close.end()), 1.0);

  // A failed guarded feature is one frame: every beat then reads frame 0.
  detail::EnergyFeatures failed = rising;
  failed[4] = detail::guarded_curve([]() -> std::vector<double> { throw std::runtime_error("flatness"); });
  EXPECT_EQ(failed[4], std::vector<double>{0.0});
  EXPECT_EQ(detail::energy_from_features(failed, {0.5, 1.0, 9.0}, 22050),
            (std::vector<double>{0.5, 0.5, 0.5}));
  EXPECT_EQ(detail::guarded_curve([] { return std::vector<double>{}; }), std::vector<double>{0.0});
}

}  // namespace
}  // namespace kestrun

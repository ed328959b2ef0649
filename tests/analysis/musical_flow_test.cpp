#include "analysis/musical_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "analysis/flow_song.h"
#include "dsp/librosa_reference.h"
#include "media/audio_decode.h"
#include "support/test_support.h"

namespace kestrun {
namespace {

constexpr double kFrame = 512.0 / 22050.0;  // seconds per analysis frame

using test::LogLines;

class MusicalFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    test::make_flow_song(dir_->file("song.wav"));
    test::make_expr_wav(dir_->file("riser.wav"), test::RISER_SONG_EXPR, test::kRiserSongSeconds);
    song_ = new AudioSignal(decode_audio(dir_->file("song.wav"), 22050));
    riser_ = new AudioSignal(decode_audio(dir_->file("riser.wav"), 22050));
  }
  static void TearDownTestSuite() {
    delete song_;
    delete riser_;
    delete dir_;
  }
  static std::vector<double> beats() { return test::regular_beats(60, 0.5, 0.25); }
  static nlohmann::json reference(const std::string& file, int count) {
    const std::string request = "flow:" + dir_->file(file) + ":0.25:0.5:" + std::to_string(count);
    return test::librosa_reference({request})[request];
  }
  static test::TempDir* dir_;
  static AudioSignal* song_;
  static AudioSignal* riser_;
};
test::TempDir* MusicalFlow::dir_ = nullptr;
AudioSignal* MusicalFlow::song_ = nullptr;
AudioSignal* MusicalFlow::riser_ = nullptr;

TEST_F(MusicalFlow, FindsTheSameBuildUpAndDropAsLibrosa) {
  const auto expected = reference("riser.wav", 60);
  LogLines log;
  const BuildupsAndDrops found = detect_buildup_drops(*riser_, log.sink());
  const auto ranges = expected["buildup_ranges"];
  ASSERT_EQ(ranges.size(), 1U) << "the reference itself finds no single build-up in the riser";
  ASSERT_EQ(found.buildup_ranges.size(), 1U);
  // Within one analysis frame at both ends (measured: the same frames): the
  // slope is compared with its threshold frame by frame, and our onset curve
  // differs from librosa's by float32 rounding only, which could move a
  // crossing that lies within rounding of the threshold by one frame.
  EXPECT_NEAR(found.buildup_ranges[0].first, ranges[0][0].get<double>(), kFrame * 1.01);
  EXPECT_NEAR(found.buildup_ranges[0].second, ranges[0][1].get<double>(), kFrame * 1.01);
  EXPECT_EQ(found.drop_times, std::vector<double>{found.buildup_ranges[0].second});
  // The rise ends as the smoothing window passes into the drop.
  EXPECT_GT(found.drop_times[0], test::kRiserDrop);
  EXPECT_LT(found.drop_times[0], test::kRiserDrop + 3.0);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Build-ups: 1 | Drops: 1"});

  // On the song with the voice, both agree frame for frame as well.
  const auto song_expected = reference("song.wav", 60);
  const BuildupsAndDrops song_found = detect_buildup_drops(*song_, {});
  ASSERT_EQ(song_found.buildup_ranges.size(), song_expected["buildup_ranges"].size());
  for (std::size_t i = 0; i < song_found.buildup_ranges.size(); ++i) {
    EXPECT_NEAR(song_found.buildup_ranges[i].first, song_expected["buildup_ranges"][i][0].get<double>(),
                kFrame * 1.01);
    EXPECT_NEAR(song_found.buildup_ranges[i].second, song_expected["buildup_ranges"][i][1].get<double>(),
                kFrame * 1.01);
  }
}

TEST_F(MusicalFlow, VoicePresenceFollowsLibrosaAndTheSungLine) {
  const auto expected = reference("song.wav", 60)["vocal"].get<std::vector<double>>();
  LogLines log;
  const std::vector<double> vocal = detect_vocal_probability_per_beat(*song_, beats(), log.sink());
  ASSERT_EQ(vocal.size(), expected.size());
  // Scaled to the song's largest score. The harmonic part, the band-pass,
  // the RMS and the flatness agree with librosa and scipy to float32
  // rounding; the largest difference measured is 1e-8, so 1e-6 still catches
  // any changed step (a wrong band edge or margin moves values by 1e-3 or more).
  for (std::size_t i = 0; i < vocal.size(); ++i) EXPECT_NEAR(vocal[i], expected[i], 1e-6) << "beat " << i;
  EXPECT_EQ(vocal[58], vocal[59]);  // after the end: the last frame
  ASSERT_EQ(log.lines.size(), 1U);
  EXPECT_TRUE(log.lines[0].starts_with("Vocal presence: range ")) << log.lines[0];

  // The sung line of the verse scores higher than the drop's beats on average.
  double verse = 0.0, drop = 0.0;
  int verse_n = 0, drop_n = 0;
  for (std::size_t i = 0; i < vocal.size(); ++i) {
    const double t = beats()[i];
    if (t > 1.0 && t < test::kVerseEnd - 1.0) verse += vocal[i], ++verse_n;
    if (t > test::kBuildEnd + 1.0 && t < test::kDropEnd) drop += vocal[i], ++drop_n;
  }
  EXPECT_GT(verse / verse_n, drop / drop_n);
}

TEST_F(MusicalFlow, SharedSpectraAndTheFileGiveTheSameResults) {
  // The flow analyses read no chroma.
  const SongSpectraParts parts{.percussive = true, .voice_harmonic = true, .chroma = false};
  const SongSpectra spectra = compute_song_spectra(*song_, parts);
  const auto vocal = detect_vocal_probability_per_beat(*song_, beats(), {});
  EXPECT_EQ(detect_vocal_probability_per_beat(*song_, spectra, beats(), {}), vocal);
  EXPECT_EQ(detect_vocal_probability_per_beat(dir_->file("song.wav"), beats(), {}), vocal);

  const auto alone = detect_buildup_drops(*riser_, {});
  const SongSpectra riser_spectra = compute_song_spectra(*riser_, parts);
  const auto shared = detect_buildup_drops(*riser_, riser_spectra, {});
  EXPECT_EQ(shared.buildup_ranges, alone.buildup_ranges);
  EXPECT_EQ(shared.drop_times, alone.drop_times);
  const auto from_file = detect_buildup_drops(dir_->file("riser.wav"), {});
  EXPECT_EQ(from_file.buildup_ranges, alone.buildup_ranges);

  // With the magnitude released, the curves computed with it give the same results.
  SongSpectra released = spectra;
  release_magnitude(released);
  EXPECT_EQ(released.magnitude.size(), 0);
  EXPECT_EQ(detect_vocal_probability_per_beat(*song_, released, beats(), {}), vocal);
  SongSpectra riser_released = riser_spectra;
  release_magnitude(riser_released);
  const auto released_shared = detect_buildup_drops(*riser_, riser_released, {});
  EXPECT_EQ(released_shared.buildup_ranges, alone.buildup_ranges);
  EXPECT_EQ(released_shared.drop_times, alone.drop_times);
  // Without one of the curves the magnitude stays, and the curve is computed from it.
  SongSpectra partial = spectra;
  partial.flatness.reset();
  release_magnitude(partial);
  EXPECT_GT(partial.magnitude.size(), 0);
  EXPECT_EQ(detect_vocal_probability_per_beat(*song_, partial, beats(), {}), vocal);
}

TEST_F(MusicalFlow, OneBeatIsItsOwnScaledScore) {
  const auto all = detect_vocal_probability_per_beat(*song_, beats(), {});
  EXPECT_EQ(detect_vocal_probability_per_beat(*song_, {beats()[5]}, {}), std::vector<double>{all[5]});
}

TEST_F(MusicalFlow, UnreadableFilesGiveNeutralValuesWithTheirFailureLines) {
  const std::string text = dir_->file("notes.mp3");
  std::ofstream(text) << "not audio";
  LogLines log;
  const auto flow = detect_buildup_drops(text, log.sink());
  EXPECT_TRUE(flow.buildup_ranges.empty());
  EXPECT_TRUE(flow.drop_times.empty());
  EXPECT_EQ(detect_vocal_probability_per_beat(text, {1.0, 2.0, 3.0}, log.sink()),
            (std::vector<double>{0.5, 0.5, 0.5}));
  ASSERT_EQ(log.lines.size(), 2U);
  EXPECT_TRUE(log.lines[0].starts_with("Build-up/drop detection failed: ")) << log.lines[0];
  EXPECT_TRUE(log.lines[1].starts_with("Vocal detection failed: ")) << log.lines[1];

  // No beats: nothing decoded, nothing logged.
  LogLines quiet;
  EXPECT_TRUE(detect_vocal_probability_per_beat(text, {}, quiet.sink()).empty());
  EXPECT_TRUE(quiet.lines.empty());
}

TEST_F(MusicalFlow, SilenceOrASteadySignalHasNoBuildUp) {
  AudioSignal silence;
  silence.samples.assign(22050 * 10, 0.0F);
  AudioSignal steady;
  for (int i = 0; i < 22050 * 10; ++i) steady.samples.push_back(0.3F * static_cast<float>(std::sin(0.1 * i)));
  for (const AudioSignal* signal : {&silence, &steady}) {
    LogLines log;
    const auto flow = detect_buildup_drops(*signal, log.sink());
    EXPECT_TRUE(flow.buildup_ranges.empty());
    EXPECT_EQ(log.lines, std::vector<std::string>{"Build-ups: 0 | Drops: 0"});
  }
}

// The walk on slopes made by hand: threshold 1, frames of 512 / 22050 s, so
// that 2 s are 86.1 frames.
TEST(BuildupWalk, KeepsRisesOfTwoSecondsThatEnd) {
  const auto slope_with = [](std::vector<std::pair<int, int>> above, int length) {
    std::vector<double> slope(static_cast<std::size_t>(length), 0.0);
    for (const auto& [from, to] : above) {
      for (int i = from; i < to; ++i) slope[static_cast<std::size_t>(i)] = 2.0;
    }
    return slope;
  };
  const auto t = [](int frame) { return frame * 512.0 / 22050.0; };
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> above;
    std::vector<std::pair<double, double>> expected;
  } cases[] = {
      {"steady", {}, {}},
      {"one rise of 100 frames", {{50, 150}}, {{t(50), t(150)}}},
      {"a rise shorter than 2 s", {{50, 130}}, {}},
      {"still rising at the end", {{300, 400}}, {}},
      {"frame 0 is never looked at", {{0, 100}}, {{t(1), t(100)}}},
      {"two rises a single frame apart", {{10, 110}, {111, 211}}, {{t(10), t(110)}, {t(111), t(211)}}},
  };
  for (const auto& c : cases) {
    const auto found = detail::buildup_walk(slope_with(c.above, 400), 1.0, 22050);
    EXPECT_EQ(found.buildup_ranges, c.expected) << c.name;
    ASSERT_EQ(found.drop_times.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(found.drop_times[i], c.expected[i].second);
  }
  // At the threshold counts as not rising.
  EXPECT_TRUE(detail::buildup_walk(std::vector<double>(300, 1.0), 1.0, 22050).buildup_ranges.empty());
}

}  // namespace
}  // namespace kestrun

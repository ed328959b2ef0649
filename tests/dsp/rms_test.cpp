#include "dsp/rms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <span>

#include "dsp/librosa_reference.h"
#include "dsp/measured.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

TEST(Rms, FrameGridAndZeroPaddedEdges) {
  struct Case {
    std::size_t samples;
    RmsParams params;
    std::size_t frames;
  };
  const std::vector<Case> cases = {
      {0, {}, 1},  // padding alone fills one frame
      {22050, {}, 44},
      {2047, {2048, 512, false}, 0},
      {4096, {2048, 512, false}, 5},
      {1000, {256, 100, true}, 11},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rms(std::vector<float>(c.samples, 0.5F), c.params).size(), c.frames) << c.samples;

  // A constant 0.5: inside, the level is 0.5; the first and last centred
  // frames are half zeros, so 0.5 / sqrt(2).
  const std::vector<float> level = rms(std::vector<float>(22050, 0.5F));
  EXPECT_FLOAT_EQ(level[20], 0.5F);
  EXPECT_FLOAT_EQ(level[0], static_cast<float>(0.5 / std::sqrt(2.0)));
  EXPECT_LT(level.back(), 0.5F);
  // A full-scale sine of 41 periods per frame has level 1 / sqrt(2);
  // silence has none.
  std::vector<float> sine(22050);
  for (std::size_t n = 0; n < sine.size(); ++n)
    sine[n] = static_cast<float>(std::sin(2 * 3.141592653589793 * 41 * n / 2048.0));
  EXPECT_NEAR(rms(sine)[20], 1 / std::sqrt(2.0), 1e-6);
  EXPECT_EQ(rms(std::vector<float>(5000, 0.0F))[3], 0.0F);
  EXPECT_THROW(rms(sine, {0, 512, true}), std::invalid_argument);
  EXPECT_THROW(rms(sine, {2048, 0, true}), std::invalid_argument);
  // Double samples count as their single-precision roundings.
  std::vector<double> precise(sine.size());
  for (std::size_t n = 0; n < precise.size(); ++n) precise[n] = 0.3 * std::sin(0.001 * n * n) + 1e-9;
  const std::vector<float> rounded(precise.begin(), precise.end());
  EXPECT_EQ(rms(std::span<const double>(precise)), rms(rounded));
}

// Fed in pieces of any size, the running level gives the frames of the
// whole signal, whatever the frame grid.
TEST(Rms, RunningLevelEqualsTheWholeSignalsInAnyPieces) {
  std::vector<float> y(9001);
  for (std::size_t n = 0; n < y.size(); ++n) y[n] = static_cast<float>(0.4 * std::sin(0.0007 * n * n));
  const std::vector<RmsParams> grids = {
      {}, {2048, 512, false}, {255, 100, true}, {256, 300, true}, {256, 300, false}, {2048, 512, true}};
  for (const RmsParams& params : grids) {
    for (const std::size_t samples : {std::size_t{0}, std::size_t{700}, y.size()}) {
      const std::span<const float> signal(y.data(), samples);
      const std::vector<float> whole = rms(signal, params);
      for (const std::size_t piece : {1, 7, 512, 2049, 100000}) {
        RunningRms running(params);
        for (std::size_t at = 0; at < samples; at += piece)
          running.add(signal.subspan(at, std::min(piece, samples - at)));
        EXPECT_EQ(running.finish(), whole)
            << params.frame_length << "/" << params.hop_length << " " << samples << " samples in " << piece;
      }
    }
  }
  EXPECT_THROW(RunningRms({0, 512, true}), std::invalid_argument);
  EXPECT_THROW(RunningRms({2048, 0, true}), std::invalid_argument);
}

// Tolerance: none. Squares, NumPy's pairwise float32 sum, the division and
// the (correctly rounded) square root are reproduced step by step on the
// same decoded samples, so the levels agree bit for bit.
TEST(RmsParity, MatchesLibrosa) {
  const auto& signals = test::parity_signals();
  const auto refs = test::librosa_reference(
      {"features:" + signals.click, "features:" + signals.music, "features:" + signals.vocal});
  for (const std::string& path : {signals.click, signals.music, signals.vocal}) {
    const auto& ref = refs["features:" + path];
    const AudioSignal signal = decode_audio(path, 22050);
    const std::vector<float> actual = rms(signal.samples);
    const std::vector<double> expected = ref["rms"].get<std::vector<double>>();
    ASSERT_EQ(actual.size(), expected.size()) << path;
    const double error = test::relative_max_error(actual, expected);
    EXPECT_EQ(error, 0.0) << path;
    test::record_measured("relative_error_" + std::filesystem::path(path).stem().string(), error);
  }
}

}  // namespace
}  // namespace kestrun::dsp

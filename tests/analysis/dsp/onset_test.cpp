#include "analysis/dsp/onset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/dsp/librosa_reference.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

std::size_t argmax(const std::vector<float>& x) {
  return static_cast<std::size_t>(std::max_element(x.begin(), x.end()) - x.begin());
}

TEST(OnsetStrength, SilenceGivesZeroAndOneValuePerFrame) {
  const AudioSignal silence{std::vector<float>(22050, 0.0F), 22050};
  for (BandAggregate aggregate : {BandAggregate::mean, BandAggregate::median}) {
    OnsetParams params;
    params.aggregate = aggregate;
    const std::vector<float> envelope = onset_strength(silence, params);
    EXPECT_EQ(envelope.size(), 44U);
    EXPECT_TRUE(std::all_of(envelope.begin(), envelope.end(), [](float v) { return v == 0.0F; }));
  }
}

TEST(OnsetStrength, PeaksWhereAToneStarts) {
  // Silence, then a 440 Hz tone from 1.0 s (frame 1.0 * 22050 / 512 = 43.1).
  AudioSignal signal{std::vector<float>(44100, 0.0F), 22050};
  for (std::size_t n = 22050; n < signal.samples.size(); ++n) {
    signal.samples[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * n / 22050.0));
  }
  const std::vector<float> envelope = onset_strength(signal);
  EXPECT_NEAR(static_cast<double>(argmax(envelope)), 43.0, 1.0);
  // Centring and lag: the first three values are always zero.
  EXPECT_EQ(envelope[0], 0.0F);
  EXPECT_EQ(envelope[2], 0.0F);
}

TEST(OnsetStrength, AggregatesBandIncreasesByMeanOrMedian) {
  // Three bands over three frames; only rises count.
  Eigen::MatrixXf db(3, 3);
  db << 0, 3, 2,  //
      0, 6, 6,    //
      0, -3, 9;
  OnsetParams params;
  params.stft.center = false;
  EXPECT_EQ(onset_strength_from_db(db, params), (std::vector<float>{0.0F, 3.0F, 4.0F}));
  params.aggregate = BandAggregate::median;
  EXPECT_EQ(onset_strength_from_db(db, params), (std::vector<float>{0.0F, 3.0F, 0.0F}));
  params.lag = 2;
  EXPECT_EQ(onset_strength_from_db(db, params), (std::vector<float>{0.0F, 0.0F, 6.0F}));
  params.lag = 0;
  EXPECT_THROW(onset_strength_from_db(db, params), std::invalid_argument);
}

// Tolerances: envelope correlation >= 0.99999 and largest difference <= 1e-5
// of the envelope's peak (measured: 1 - 4e-14 and 2.4e-7). The only
// difference to librosa is the float32 summation order in the mel filter
// product (BLAS against a plain loop), which moves dB values by about 1e-5 dB.
TEST(OnsetParity, EnvelopesMatchLibrosaOnClicksAndMusic) {
  const auto& signals = test::parity_signals();
  for (const std::string& path : {signals.click, signals.music}) {
    const auto ref = test::librosa_reference({"analyze:" + path})["analyze:" + path];
    const AudioSignal signal = decode_audio(path, 22050);
    ASSERT_EQ(signal.samples.size(), ref["n_samples"].get<std::size_t>());
    for (const auto& [key, aggregate] :
         {std::pair{"onset_mean", BandAggregate::mean}, std::pair{"onset_median", BandAggregate::median}}) {
      OnsetParams params;
      params.aggregate = aggregate;
      const std::vector<float> actual = onset_strength(signal, params);
      const std::vector<double> expected = ref[key].get<std::vector<double>>();
      ASSERT_EQ(actual.size(), expected.size()) << path << " " << key;
      EXPECT_GE(test::correlation(actual, expected), 0.99999) << path << " " << key;
      EXPECT_LE(test::relative_max_error(actual, expected), 1e-5) << path << " " << key;
    }
  }
}

}  // namespace
}  // namespace kestrun::dsp

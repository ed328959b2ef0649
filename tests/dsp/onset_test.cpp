#include "dsp/onset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/librosa_reference.h"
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

// The median of a whole frame of band rises, by sorting: the reference the
// search among the positive rises must equal exactly.
float sorted_median(std::vector<float> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0F;
}

TEST(OnsetStrength, MedianAmongThePositiveRisesEqualsTheWholeMedian) {
  struct Case {
    const char* name;
    std::vector<float> positives;
    std::size_t zeros;
  };
  const std::vector<Case> cases = {
      {"all zero, odd", {}, 5},
      {"all zero, even", {}, 4},
      {"one positive value", {2.5F}, 0},
      {"more than half zero, odd", {3.0F, 1.0F}, 3},
      {"more than half zero, even", {3.0F}, 3},
      {"exactly half zero: the smallest positive over two", {4.0F, 0.75F, 9.0F}, 3},
      {"one zero short of half, odd", {5.0F, 1.0F, 3.0F}, 2},
      {"fewer zeros, even", {7.0F, 2.0F, 2.0F, 9.0F, 1.5F, 4.0F}, 2},
      {"no zeros, even, equal middle values", {3.0F, 1.0F, 3.0F, 8.0F}, 0},
      {"no zeros, odd", {0.5F, 6.0F, 2.0F, 1e-30F, 3.0F}, 0},
  };
  for (const Case& c : cases) {
    std::vector<float> whole = c.positives;
    whole.insert(whole.end(), c.zeros, 0.0F);
    std::vector<float> positives = c.positives;
    EXPECT_EQ(detail::median_of_rises(positives, c.zeros), sorted_median(whole)) << c.name;
  }
}

TEST(OnsetStrength, MedianEnvelopeEqualsTheSortedMedianOfEachFrame) {
  // Bands that rise, fall and hold, with odd and even band counts; most
  // frames have between a third and two thirds of their bands rising.
  for (const Eigen::Index bands : {Eigen::Index{127}, Eigen::Index{128}, Eigen::Index{7}, Eigen::Index{8}}) {
    Eigen::MatrixXf db(bands, 40);
    for (Eigen::Index t = 0; t < db.cols(); ++t) {
      for (Eigen::Index b = 0; b < bands; ++b) {
        const auto phase = static_cast<double>((b * 7 + t * 13) % 29);
        db(b, t) = (b + t) % 5 == 0 ? -20.0F : static_cast<float>(-40.0 + 3.0 * std::sin(phase) + 0.1 * t);
      }
    }
    OnsetParams params;
    params.stft.center = false;
    params.aggregate = BandAggregate::median;
    const std::vector<float> envelope = onset_strength_from_db(db, params);
    for (Eigen::Index t = 1; t < db.cols(); ++t) {
      std::vector<float> rises;
      for (Eigen::Index b = 0; b < bands; ++b) rises.push_back(std::max(0.0F, db(b, t) - db(b, t - 1)));
      EXPECT_EQ(envelope[static_cast<std::size_t>(t)], sorted_median(rises))
          << bands << " bands, frame " << t;
    }
  }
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

#include "dsp/cqt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <random>

#include "dsp/section_signals.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

std::vector<float> tone(double hz, double seconds, double sample_rate = 22050, double amplitude = 0.5) {
  std::vector<float> y(static_cast<std::size_t>(seconds * sample_rate));
  for (std::size_t n = 0; n < y.size(); ++n) {
    y[n] = static_cast<float>(amplitude *
                              std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / sample_rate));
  }
  return y;
}

TEST(CqtFrequencies, StepByBinsPerOctaveFromTunedFmin) {
  struct Case {
    int bin;
    int bins_per_octave;
    double tuning;
    double hz;
  };
  const std::vector<Case> cases = {{0, 12, 0.0, 32.7032}, {12, 12, 0.0, 65.4064},  {45, 12, 0.0, 440.0},
                                   {135, 36, 0.0, 440.0}, {45, 12, 0.5, 452.8929}, {136, 36, -1.0, 440.0}};
  for (const auto& c : cases) {
    const std::vector<double> f = cqt_frequencies(c.bin + 1, c1_hz(), c.bins_per_octave, c.tuning);
    EXPECT_NEAR(f.back(), c.hz, 1e-3) << c.bin << " of " << c.bins_per_octave << ", tuning " << c.tuning;
  }
}

// The decimation filter: what it passes comes out unchanged and in place
// (sample m of the output is sample 2m of the input), what it stops folds
// back at least 115 dB down.
TEST(HalveSampleRate, PassesLowBandInPlaceAndStopsHighBand) {
  struct Case {
    double fraction_of_nyquist;  // of the input
    bool passed;
  };
  const std::vector<Case> cases = {{0.02, true},  {0.1, true},   {0.29, true},
                                   {0.71, false}, {0.85, false}, {0.99, false}};
  const double rate = 22050;
  for (const auto& c : cases) {
    const double hz = c.fraction_of_nyquist * rate / 2;
    // 3 s: long enough for the outputs to be shared between two threads.
    const std::vector<float> y = tone(hz, 3.0, rate, 1.0);
    const std::vector<float> half = detail::halve_sample_rate(y);
    ASSERT_EQ(half.size(), (y.size() + 1) / 2);
    double worst = 0.0;
    for (std::size_t m = 100; m + 100 < half.size(); ++m) {
      const double expected = c.passed ? y[2 * m] : 0.0;
      worst = std::max(worst, std::abs(half[m] - expected));
    }
    EXPECT_LE(worst, c.passed ? 2e-5 : 1.8e-6) << c.fraction_of_nyquist;
  }
  EXPECT_EQ(detail::halve_sample_rate(std::vector<float>(7, 1.0F)).size(), 4U);
  EXPECT_TRUE(detail::halve_sample_rate({}).empty());
}

// A tone shows in its own bin whichever octave computes it (A1 in the
// lowest octave, after six halvings; A7 in the top one, before any).
TEST(CqtMagnitude, ToneShowsInItsOwnBinInEveryOctave) {
  struct Case {
    double hz;
    Eigen::Index bin;  // of 84, 12 per octave from C1
  };
  const std::vector<Case> cases = {{55.0, 9}, {440.0, 45}, {1046.5, 60}, {3520.0, 81}};
  for (const auto& c : cases) {
    const std::vector<float> y = tone(c.hz, 4.0);
    const Eigen::MatrixXf cqt = cqt_magnitude(y, 22050);
    ASSERT_EQ(cqt.rows(), 84);
    ASSERT_EQ(cqt.cols(), static_cast<Eigen::Index>(1 + y.size() / 512));
    Eigen::Index peak = 0;
    cqt.col(cqt.cols() / 2).maxCoeff(&peak);
    EXPECT_EQ(peak, c.bin) << c.hz << " Hz";
  }
}

// With each bin divided by the square root of its filter length, white
// noise has the same expected power in every bin: a missing or doubled
// octave gain shows as a factor of 2 or more between octaves.
TEST(CqtMagnitude, WhiteNoiseHasEqualPowerInEveryOctave) {
  std::mt19937 generator(7);
  std::vector<float> y(22050 * 20);
  for (float& v : y) v = static_cast<float>(generator()) / 4294967296.0F - 0.5F;
  CqtParams params;
  params.n_bins = 7 * 36;
  params.bins_per_octave = 36;
  const Eigen::MatrixXf cqt = cqt_magnitude(y, 22050, params);
  const long edge = test::cqt_edge_frames(22050);
  const Eigen::MatrixXf inner = cqt.middleCols(edge, cqt.cols() - 2 * edge);
  std::vector<double> power;
  for (int octave = 0; octave < 7; ++octave)
    power.push_back(inner.middleRows(octave * 36, 36).array().square().mean());
  const double mean = std::accumulate(power.begin(), power.end(), 0.0) / 7;
  for (int octave = 0; octave < 7; ++octave)
    EXPECT_NEAR(power[octave] / mean, 1.0, 0.15) << "octave " << octave;
}

TEST(CqtMagnitude, RefusesFiltersAboveNyquistAndBadParameters) {
  const std::vector<float> y(4096, 0.0F);
  struct Case {
    const char* name;
    double sample_rate;
    CqtParams params;
  };
  CqtParams too_high;  // 7 octaves from C1 reach 4.2 kHz, above 4 kHz
  CqtParams no_bins;
  no_bins.n_bins = 0;
  CqtParams no_hop;
  no_hop.hop_length = 0;
  CqtParams all_dropped;
  all_dropped.sparsity = 1.0;
  CqtParams negative_fmin;
  negative_fmin.fmin_hz = -1.0;
  const std::vector<Case> cases = {{"8 kHz", 8000, too_high},
                                   {"no bins", 22050, no_bins},
                                   {"no hop", 22050, no_hop},
                                   {"sparsity 1", 22050, all_dropped},
                                   {"negative fmin", 22050, negative_fmin},
                                   {"no rate", 0, {}}};
  for (const auto& c : cases)
    EXPECT_THROW(cqt_magnitude(y, c.sample_rate, c.params), std::invalid_argument) << c.name;
  try {
    cqt_magnitude(y, 8000);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("Nyquist"), std::string::npos) << e.what();
  }
  // At 44.1 kHz the signal is halved before the first octave: one sample
  // is too short for that.
  EXPECT_THROW(cqt_magnitude(std::vector<float>(1, 0.0F), 44100), std::invalid_argument);
  EXPECT_EQ(cqt_magnitude({}, 22050).cols(), 1);
}

// Tolerances, per octave, as the largest difference over the largest
// reference value of the octave's bins. An octave computed at the signal's
// own rate (the top one at 22050 Hz) matches to float32 rounding: 5e-6
// (measured 1.6e-7). The others see the signal through a different
// half-band filter than librosa's (soxr): both pass the filters' band
// unchanged to 1e-5 and reject aliases by more than 115 dB, so away from the
// ends they agree to 3e-4 (measured at most 4.2e-5). At an abrupt start or end
// the two filters' different transition bands ring differently into the
// lower octaves: 0.02 there (measured 0.0058).
TEST(CqtParity, MatchesLibrosaOctaveByOctave) {
  const auto& signals = test::section_signals();
  for (const std::string& path : {signals.three_parts, signals.music_44k}) {
    const auto ref = test::section_reference("cqt:" + path);
    const AudioSignal signal = decode_audio(path, path == signals.music_44k ? 44100 : 22050);
    CqtParams params;
    params.n_bins = 7 * 36;
    params.bins_per_octave = 36;
    params.tuning = ref["tuning"].get<double>();
    const Eigen::MatrixXf actual = cqt_magnitude(signal.samples, signal.sample_rate, params);
    const Eigen::MatrixXd expected = test::reference_matrix(ref, "cqt");
    ASSERT_EQ(actual.rows(), expected.rows());
    ASSERT_EQ(actual.cols(), expected.cols());
    const long edge = test::cqt_edge_frames(signal.sample_rate);
    const Eigen::MatrixXd error = (actual.cast<double>() - expected).cwiseAbs();
    // At 44.1 kHz even the top octave is computed on the halved signal.
    const int undecimated = signal.sample_rate == 22050 ? 6 : -1;
    for (int octave = 0; octave < 7; ++octave) {
      const double scale = expected.middleRows(octave * 36, 36).maxCoeff();
      const double whole = error.middleRows(octave * 36, 36).maxCoeff() / scale;
      const double inner = error.block(octave * 36, edge, 36, error.cols() - 2 * edge).maxCoeff() / scale;
      EXPECT_LE(whole, octave == undecimated ? 5e-6 : 0.02) << path << " octave " << octave;
      EXPECT_LE(inner, octave == undecimated ? 5e-6 : 3e-4) << path << " octave " << octave;
    }
  }
}

}  // namespace
}  // namespace kestrun::dsp

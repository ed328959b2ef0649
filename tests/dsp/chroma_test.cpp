/*
 * Checks chroma in stages, then as a whole. Synthetic inputs with answers that can be worked out
 * by hand cover the mapping of constant-Q bins to 12 pitch classes, the folding and scaling of a
 * magnitude matrix, and the full computation from samples. The last test decodes real signals and
 * compares both the chroma and its frame-to-frame change with librosa's values. Columns are frames
 * and rows are classes throughout, with class 0 at C.
 */
#include "dsp/chroma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "dsp/cqt.h"
#include "dsp/section_signals.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

std::vector<float> chord(const std::vector<double>& hz, double seconds) {
  std::vector<float> y(static_cast<std::size_t>(seconds * 22050));
  for (std::size_t n = 0; n < y.size(); ++n) {
    double v = 0.0;
    for (double f : hz) v += 0.2 * std::sin(2 * std::numbers::pi * f * static_cast<double>(n) / 22050);
    y[n] = static_cast<float>(v);
  }
  return y;
}

// ||c[t] - c[t-1]|| for t >= 1.
template <class Matrix>
std::vector<double> chroma_change(const Matrix& c) {
  // Entry i holds the change from frame i to frame i + 1, so the result is one shorter than the
  // number of frames. The cast makes float and double matrices give comparable norms.
  std::vector<double> change;
  for (Eigen::Index t = 1; t < c.cols(); ++t)
    change.push_back((c.col(t) - c.col(t - 1)).template cast<double>().norm());
  return change;
}

TEST(CqToChroma, EachBinGoesToTheClassItIsNearest) {
  struct Case {
    int bin;
    std::optional<double> fmin_hz;
    Eigen::Index chroma;
  };
  // 36 bins per octave: class c takes bins 3c - 1, 3c and 3c + 1.
  const std::vector<Case> cases = {{0, {}, 0},   {1, {}, 0},    {2, {}, 1},    {4, {}, 1},    {5, {}, 2},
                                   {34, {}, 11}, {35, {}, 0},   {36, {}, 0},   {71, {}, 0},   {27, {}, 9},
                                   {0, 55.0, 9}, {2, 55.0, 10}, {35, 55.0, 9}, {9, 261.63, 3}};
  for (const auto& c : cases) {
    const Eigen::MatrixXf weights = cq_to_chroma(72, 36, 12, c.fmin_hz);
    ASSERT_EQ(weights.rows(), 12);
    Eigen::Index chroma = -1;
    weights.col(c.bin).maxCoeff(&chroma);
    EXPECT_EQ(chroma, c.chroma) << "bin " << c.bin << " from " << c.fmin_hz.value_or(c1_hz()) << " Hz";
    // Each tested bin hands on its whole magnitude, neither amplified nor reduced.
    EXPECT_EQ(weights.col(c.bin).sum(), 1.0F);
  }
  // 30 bins per octave cannot be divided evenly among 12 classes.
  EXPECT_THROW(cq_to_chroma(72, 30, 12), std::invalid_argument);
}

TEST(ChromaFromCqt, SumsClassesThenThresholdsThenScalesByTheLargest) {
  // In frame 1, class 0 sums to 2 + 1 = 3 and class 1 holds 1.5. Dividing by the largest, 3, gives
  // 1 and 0.5, while the 0.3 of class 2 falls under the threshold of 0.5 and becomes exactly 0.
  Eigen::MatrixXf cqt = Eigen::MatrixXf::Zero(36, 2);  // frame 0 silent
  cqt(0, 1) = 2.0F;                                    // class 0
  cqt(1, 1) = 1.0F;                                    // class 0
  cqt(3, 1) = 1.5F;                                    // class 1
  cqt(6, 1) = 0.3F;                                    // class 2, below the threshold
  ChromaCqtParams params;
  params.threshold = 0.5;
  const Eigen::MatrixXf chroma = chroma_from_cqt(cqt, params);
  ASSERT_EQ(chroma.rows(), 12);
  // The silent frame has a maximum of 0, so scaling must leave it at zero and not produce NaN.
  EXPECT_TRUE(chroma.col(0).isZero());
  EXPECT_FLOAT_EQ(chroma(0, 1), 1.0F);
  EXPECT_FLOAT_EQ(chroma(1, 1), 0.5F);
  EXPECT_EQ(chroma(2, 1), 0.0F);
}

TEST(ChromaCqt, NotesShowInTheirPitchClasses) {
  struct Case {
    const char* name;
    std::vector<double> hz;
    std::vector<Eigen::Index> classes;  // the strongest, strongest first not required
  };
  const std::vector<Case> cases = {{"A4", {440.0}, {9}},
                                   {"C major", {261.63, 329.63, 392.0}, {0, 4, 7}},
                                   {"F# in the lowest octave", {46.25}, {6}}};
  ChromaCqtParams params;
  // The tones are written at standard pitch, so the tuning is fixed at zero to keep the bins
  // centred on them.
  params.tuning = 0.0;
  for (const auto& c : cases) {
    const Eigen::MatrixXf chroma = chroma_cqt(chord(c.hz, 4.0), 22050, params);
    // The middle of a 4 s tone is clear of the abrupt start and end.
    const Eigen::VectorXf middle = chroma.col(chroma.cols() / 2);
    EXPECT_FLOAT_EQ(middle.maxCoeff(), 1.0F) << c.name;
    std::vector<Eigen::Index> order(12);
    std::iota(order.begin(), order.end(), 0);
    // Orders the class numbers by strength, leaving the values in place, so that the first entries
    // name the strongest classes.
    std::sort(order.begin(), order.end(),
              [&](Eigen::Index a, Eigen::Index b) { return middle(a) > middle(b); });
    std::vector<Eigen::Index> strongest(order.begin(),
                                        order.begin() + static_cast<std::ptrdiff_t>(c.classes.size()));
    // The expected classes are listed in ascending order, so the strongest ones are sorted by
    // number before the comparison.
    std::sort(strongest.begin(), strongest.end());
    EXPECT_EQ(strongest, c.classes) << c.name;
    // The strongest class outside the chord, the fourth in the order for a triad, must stay under
    // half of the maximum. This catches leakage that the ranking alone would let through.
    EXPECT_LT(middle(order[c.classes.size()]), 0.5F) << c.name;
  }
}

TEST(ChromaCqt, SilenceGivesZerosAndBadParametersAreRefused) {
  const Eigen::MatrixXf silent = chroma_cqt(std::vector<float>(22050, 0.0F), 22050);
  EXPECT_EQ(silent.rows(), 12);
  EXPECT_EQ(silent.cols(), 1 + 22050 / 512);
  EXPECT_TRUE(silent.isZero());
  // An empty signal still yields one frame, as 1 + 0 / 512 does.
  EXPECT_EQ(chroma_cqt({}, 22050).cols(), 1);
  ChromaCqtParams uneven;
  uneven.bins_per_octave = 30;
  ChromaCqtParams no_octaves;
  no_octaves.n_octaves = 0;
  for (const auto& params : {uneven, no_octaves}) {
    EXPECT_THROW(chroma_cqt(std::vector<float>(4096, 0.0F), 22050, params), std::invalid_argument);
  }
}

// Tolerances. Chroma is librosa's up to the decimation filter between
// octaves (see CqtParity) and float32 rounding. Away from the ends (1.6 s),
// the largest difference of a normalised value is 1e-4 (measured 1.8e-5);
// over the whole signal 0.01 (measured 0.0062), in the first and last frames
// of an abrupt start or end. Per pitch class, correlation over the whole
// signal >= 0.9999 (measured 0.99998). The chroma change ||c[t] - c[t-1]||:
// largest difference 0.005 (measured 0.0024, values up to 0.85),
// correlation >= 0.99999 (measured 0.999998).
TEST(ChromaParity, MatchesLibrosaChromaAndChromaChange) {
  const auto& signals = test::section_signals();
  for (const std::string& path : {test::parity_signals().music, signals.three_parts, signals.music_44k}) {
    const auto ref = test::section_reference("chroma:" + path);
    // Decoding at the reference's own rate keeps the two frame grids aligned; the 44.1 kHz file is
    // therefore not resampled to 22050 Hz.
    const AudioSignal signal = decode_audio(path, ref["sample_rate"].get<int>());
    const Eigen::MatrixXf actual = chroma_cqt(signal.samples, signal.sample_rate);
    const Eigen::MatrixXd expected = test::reference_matrix(ref, "chroma");
    ASSERT_EQ(actual.rows(), 12);
    // The shapes must agree before the subtraction below, since Eigen requires equal sizes.
    ASSERT_EQ(actual.cols(), expected.cols());
    const Eigen::MatrixXd error = (actual.cast<double>() - expected).cwiseAbs();
    const long edge = test::cqt_edge_frames(signal.sample_rate);
    EXPECT_LE(error.maxCoeff(), 0.01) << path;
    // Drops the edge frames on both sides, so the strict bound applies only where the signal's
    // abrupt ends have no influence.
    EXPECT_LE(error.middleCols(edge, error.cols() - 2 * edge).maxCoeff(), 1e-4) << path;
    for (Eigen::Index c = 0; c < 12; ++c) {
      // Each class is correlated on its own, so a poor match in one row cannot be hidden by the
      // other eleven.
      const std::vector<float> a(actual.row(c).begin(), actual.row(c).end());
      const std::vector<double> e(expected.row(c).begin(), expected.row(c).end());
      EXPECT_GE(test::correlation(a, e), 0.9999) << path << " class " << c;
    }
    const std::vector<double> change = chroma_change(actual);
    const std::vector<double> expected_change = chroma_change(expected);
    EXPECT_GE(test::correlation(change, expected_change), 0.99999) << path;
    double worst = 0.0;
    // The correlation compares the course of the two curves; this bounds their largest difference
    // at any single frame.
    for (std::size_t t = 0; t < change.size(); ++t)
      worst = std::max(worst, std::abs(change[t] - expected_change[t]));
    EXPECT_LE(worst, 0.005) << path;
  }
}

}  // namespace
}  // namespace kestrun::dsp

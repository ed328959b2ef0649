#include "dsp/mfcc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "dsp/section_signals.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

TEST(DctIiOrtho, IsOrthonormalAndMapsAConstantToTheFirstRow) {
  const Eigen::MatrixXd full = dct_ii_ortho(16, 16);
  EXPECT_TRUE((full * full.transpose()).isIdentity(1e-12));
  const Eigen::VectorXd constant = Eigen::VectorXd::Constant(16, -3.0);
  const Eigen::VectorXd coefficients = dct_ii_ortho(4, 16) * constant;
  EXPECT_NEAR(coefficients(0), -3.0 * 4.0, 1e-12);  // sqrt(16) times the value
  EXPECT_NEAR(coefficients.tail(3).cwiseAbs().maxCoeff(), 0.0, 1e-12);
  // Row 1 is sqrt(2 / N) cos(pi (2n + 1) / 2N): a half cosine, falling.
  EXPECT_NEAR(full(1, 0), std::sqrt(2.0 / 16) * std::cos(std::numbers::pi / 32), 1e-15);
  EXPECT_THROW(dct_ii_ortho(17, 16), std::invalid_argument);
}

TEST(Mfcc, TakesAComputedDbSpectrogramAndRefusesBadCounts) {
  // A flat spectrum at -20 dB: all in the first coefficient.
  const Eigen::MatrixXf db = Eigen::MatrixXf::Constant(128, 3, -20.0F);
  const Eigen::MatrixXf m = mfcc_from_db(db);
  ASSERT_EQ(m.rows(), 13);
  ASSERT_EQ(m.cols(), 3);
  EXPECT_NEAR(m(0, 0), -20.0 * std::sqrt(128.0), 1e-4);
  EXPECT_NEAR(m.bottomRows(12).cwiseAbs().maxCoeff(), 0.0, 1e-4);
  for (int n_mfcc : {0, 129}) {
    MfccParams params;
    params.n_mfcc = n_mfcc;
    EXPECT_THROW(mfcc_from_db(db, params), std::invalid_argument) << n_mfcc;
    EXPECT_THROW(mfcc(std::vector<float>(4096, 0.0F), 22050, params), std::invalid_argument) << n_mfcc;
  }
}

// Tolerance: 1e-3 absolute (coefficients reach about 550). The dB mel
// spectrogram matches librosa's to about 1e-5 dB (see MelParity); librosa
// then takes the DCT in single precision, which rounds at about 1e-7 of the
// largest coefficient; this code takes it in double precision. Measured:
// 6.1e-5.
TEST(MfccParity, MatchesLibrosa) {
  const auto& signals = test::section_signals();
  for (const std::string& path : {test::parity_signals().music, signals.three_parts}) {
    const auto ref = test::section_reference("mfcc:" + path);
    const AudioSignal signal = decode_audio(path, 22050);
    const Eigen::MatrixXf actual = mfcc(signal.samples, signal.sample_rate);
    const Eigen::MatrixXd expected = test::reference_matrix(ref, "mfcc");
    ASSERT_EQ(actual.rows(), 13);
    ASSERT_EQ(actual.cols(), expected.cols());
    EXPECT_LE((actual.cast<double>() - expected).cwiseAbs().maxCoeff(), 1e-3) << path;
  }
}

}  // namespace
}  // namespace kestrun::dsp

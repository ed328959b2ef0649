#include "dsp/curves.h"

#include <gtest/gtest.h>

#include "dsp/librosa_reference.h"
#include "dsp/measured.h"

namespace kestrun::dsp {
namespace {

TEST(CentredMovingAverage, AveragesAroundEachValueWithZerosBeyondTheEnds) {
  struct Case {
    std::vector<double> x;
    int width;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5}, 3, {1, 2, 3, 4, 3}},            // ends fall off: (0 + 1 + 2) / 3
      {{1, 2, 3, 4, 5}, 2, {0.5, 1.5, 2.5, 3.5, 4.5}},  // an even window reaches back
      {{1, 2, 3, 4, 5}, 4, {0.75, 1.5, 2.5, 3.5, 3.0}},
      {{4, 8}, 1, {4, 8}},
      {{3, 3, 3}, 5, {1.8, 1.8, 1.8}},  // longer than the curve
      {{}, 3, {}},
  };
  for (const auto& c : cases) {
    const std::vector<double> out = centred_moving_average(c.x, c.width);
    ASSERT_EQ(out.size(), c.expected.size()) << c.width;
    for (std::size_t i = 0; i < out.size(); ++i)
      EXPECT_NEAR(out[i], c.expected[i], 1e-15) << c.width << " at " << i;
  }
  EXPECT_THROW(centred_moving_average(std::vector<double>{1, 2}, 0), std::invalid_argument);
}

TEST(Gradient, CentralInsideOneSidedAtTheEnds) {
  EXPECT_EQ(gradient(std::vector<double>{1, 4, 9, 16}), (std::vector<double>{3, 4, 6, 7}));
  EXPECT_EQ(gradient(std::vector<double>{2, 5}), (std::vector<double>{3, 3}));
  EXPECT_THROW(gradient(std::vector<double>{1}), std::invalid_argument);
  EXPECT_THROW(gradient(std::vector<double>{}), std::invalid_argument);
}

// Tolerance: 1e-14 of the largest value (measured: at most 7e-16). The
// moving average sums the same products x[j] / width as np.convolve,
// possibly in another order (NumPy's dot product may use BLAS); the gradient
// is the same arithmetic exactly. Widths of about one, two and three seconds
// of frames.
TEST(CurvesParity, MatchNumpyOnAnRmsCurve) {
  const auto& signals = test::parity_signals();
  const auto request = [&](int width) { return "curves:" + signals.vocal + ":" + std::to_string(width); };
  const auto refs = test::librosa_reference({request(43), request(86), request(129)});
  for (const int width : {43, 86, 129}) {
    const auto& ref = refs[request(width)];
    const std::vector<double> curve = ref["curve"].get<std::vector<double>>();
    const std::vector<double> smooth = centred_moving_average(curve, width);
    const double smooth_error =
        test::relative_max_error(smooth, ref["moving_average"].get<std::vector<double>>());
    EXPECT_LE(smooth_error, 1e-14) << width;
    EXPECT_EQ(gradient(ref["moving_average"].get<std::vector<double>>()),
              ref["gradient"].get<std::vector<double>>());
    test::record_measured("moving_average_error_" + std::to_string(width), smooth_error);
  }
}

}  // namespace
}  // namespace kestrun::dsp

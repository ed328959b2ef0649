#include "dsp/butterworth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <sstream>

#include "dsp/librosa_reference.h"
#include "dsp/measured.h"

namespace kestrun::dsp {
namespace {

// |H(e^{i pi w})| for w a fraction of the Nyquist frequency.
double gain(const TransferFunction& f, double w) {
  const std::complex<double> z_inv = std::polar(1.0, -std::numbers::pi * w);
  std::complex<double> num = 0, den = 0, power = 1;
  for (std::size_t k = 0; k < f.b.size(); ++k) {
    num += f.b[k] * power;
    den += f.a[k] * power;
    power *= z_inv;
  }
  return std::abs(num / den);
}

TEST(ButterworthBandpass, HasTheButterworthShape) {
  struct Case {
    int order;
    double low, high;
  };
  for (const Case c :
       {Case{4, 300.0 / 11025, 3000.0 / 11025}, Case{2, 0.1, 0.5}, Case{1, 0.2, 0.3}, Case{6, 0.05, 0.9}}) {
    const TransferFunction f = butterworth_bandpass(c.order, c.low, c.high);
    ASSERT_EQ(f.b.size(), static_cast<std::size_t>(2 * c.order + 1));
    ASSERT_EQ(f.a.size(), static_cast<std::size_t>(2 * c.order + 1));
    EXPECT_EQ(f.a[0], 1.0);
    // Zeros at z = 1 and z = -1: no gain at 0 Hz or at the Nyquist frequency.
    EXPECT_NEAR(gain(f, 0.0), 0.0, 1e-12) << c.order;
    EXPECT_NEAR(gain(f, 1.0), 0.0, 1e-12) << c.order;
    // -3 dB exactly at both edges (the pre-warping puts them there), 1 in
    // between at the geometric centre of the warped band, falling outside.
    EXPECT_NEAR(gain(f, c.low), 1 / std::sqrt(2.0), 1e-9) << c.order;
    EXPECT_NEAR(gain(f, c.high), 1 / std::sqrt(2.0), 1e-9) << c.order;
    const double centre = 2 / std::numbers::pi *
                          std::atan(std::sqrt(std::tan(std::numbers::pi * c.low / 2) *
                                              std::tan(std::numbers::pi * c.high / 2)));
    EXPECT_NEAR(gain(f, centre), 1.0, 1e-9) << c.order;
    EXPECT_LT(gain(f, c.low / 2), 1 / std::sqrt(2.0)) << c.order;
  }
}

TEST(ButterworthBandpass, RejectsBadOrdersAndEdges) {
  EXPECT_THROW(butterworth_bandpass(0, 0.1, 0.2), std::invalid_argument);
  EXPECT_THROW(butterworth_bandpass(4, 0.0, 0.2), std::invalid_argument);
  EXPECT_THROW(butterworth_bandpass(4, 0.1, 1.0), std::invalid_argument);
  EXPECT_THROW(butterworth_bandpass(4, 0.3, 0.2), std::invalid_argument);
  EXPECT_THROW(butterworth_bandpass(4, std::nan(""), 0.2), std::invalid_argument);
}

// Tolerance: 1e-12 of the largest coefficient of the same polynomial
// (measured: b exact, a at most 4.7e-15, for order 6). Every design step is
// written with NumPy's operation order; what remains are last-place
// differences in the complex products of the polynomial expansion (NumPy's
// convolution goes through BLAS, which may fuse multiply-adds) and in libm.
TEST(ButterworthParity, CoefficientsMatchScipy) {
  struct Case {
    int order;
    double low, high;
  };
  const std::vector<Case> cases = {
      {4, 300.0 / 11025, 3000.0 / 11025}, {2, 0.1, 0.5}, {1, 0.2, 0.3}, {6, 0.05, 0.9}, {4, 0.001, 0.01}};
  std::vector<std::string> requests;
  for (const auto& c : cases) {
    std::ostringstream request;
    request.precision(17);
    request << "butter:" << c.order << ":" << c.low << ":" << c.high;
    requests.push_back(request.str());
  }
  // scipy runs now, so that a change of it shows here.
  const auto ref = test::live_librosa_reference(requests);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TransferFunction f = butterworth_bandpass(cases[i].order, cases[i].low, cases[i].high);
    const auto& r = ref[requests[i]];
    const double b_error = test::relative_max_error(f.b, r["b"].get<std::vector<double>>());
    const double a_error = test::relative_max_error(f.a, r["a"].get<std::vector<double>>());
    EXPECT_LE(b_error, 1e-12) << requests[i];
    EXPECT_LE(a_error, 1e-12) << requests[i];
    test::record_measured("b_error_" + std::to_string(i), b_error);
    test::record_measured("a_error_" + std::to_string(i), a_error);
  }
}

}  // namespace
}  // namespace kestrun::dsp

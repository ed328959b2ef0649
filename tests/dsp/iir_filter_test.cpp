#include "dsp/iir_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "dsp/butterworth.h"
#include "dsp/librosa_reference.h"
#include "dsp/measured.h"
#include "media/audio_decode.h"

namespace kestrun::dsp {
namespace {

TEST(Lfilter, RunsTheDifferenceEquationAndCarriesItsState) {
  // y[n] = x[n] + 0.5 y[n-1]: the impulse response halves at each step.
  const TransferFunction one_pole{{1.0}, {1.0, -0.5}};
  std::vector<double> state(1, 0.0);
  const std::vector<double> impulse = {1, 0, 0, 0};
  EXPECT_EQ(lfilter(one_pole, impulse, state), (std::vector<double>{1, 0.5, 0.25, 0.125}));
  // a[0] scales everything: the same filter written as 2 y = 2 x + y[n-1].
  std::vector<double> scaled_state(1, 0.0);
  EXPECT_EQ(lfilter({{2.0}, {2.0, -1.0}}, impulse, scaled_state), (std::vector<double>{1, 0.5, 0.25, 0.125}));

  // Two calls with the state passed on equal one call.
  const TransferFunction f = butterworth_bandpass(2, 0.1, 0.4);
  std::vector<double> x(100);
  for (std::size_t n = 0; n < x.size(); ++n)
    x[n] = std::sin(0.3 * static_cast<double>(n)) + (n % 7 == 0 ? 1.0 : 0.0);
  std::vector<double> whole_state(4, 0.0);
  const std::vector<double> whole = lfilter(f, x, whole_state);
  std::vector<double> split_state(4, 0.0);
  std::vector<double> joined = lfilter(f, std::span(x).first(37), split_state);
  const std::vector<double> rest = lfilter(f, std::span(x).subspan(37), split_state);
  joined.insert(joined.end(), rest.begin(), rest.end());
  EXPECT_EQ(joined, whole);
  EXPECT_EQ(split_state, whole_state);

  EXPECT_THROW(lfilter({{1.0}, {0.0, 1.0}}, x, state), std::invalid_argument);
  EXPECT_THROW(lfilter({{}, {1.0}}, x, state), std::invalid_argument);
  EXPECT_THROW(lfilter(f, x, state), std::invalid_argument);  // four delays needed
}

TEST(LfilterZi, IsTheStateOfAConstantInputAtRest) {
  // Started from zi, a run of ones gives the DC gain at once and keeps the state.
  const TransferFunction lowpass{{0.2, 0.3}, {1.0, -0.5}};  // DC gain 0.5 / 0.5 = 1
  std::vector<double> state = lfilter_zi(lowpass);
  const std::vector<double> ones(10, 1.0);
  for (double v : lfilter(lowpass, ones, state)) EXPECT_NEAR(v, 1.0, 1e-15);
  EXPECT_NEAR(state[0], lfilter_zi(lowpass)[0], 1e-15);
  EXPECT_THROW(lfilter_zi({{1.0}, {1.0, -1.0}}), std::invalid_argument);  // an integrator never settles
}

TEST(Filtfilt, HasNoPhaseShiftAndSquaredGain) {
  const TransferFunction f = butterworth_bandpass(4, 300.0 / 11025, 3000.0 / 11025);
  // A 1 kHz tone, well inside the band, comes out unshifted and unscaled.
  std::vector<float> tone(22050);
  for (std::size_t n = 0; n < tone.size(); ++n)
    tone[n] = static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * n / 22050.0));
  const std::vector<double> out = filtfilt(f, tone);
  ASSERT_EQ(out.size(), tone.size());
  for (std::size_t n = 2000; n < 20000; ++n) EXPECT_NEAR(out[n], tone[n], 2e-3) << n;
  // At the band edge the gain is (1 / sqrt 2)^2 = 1 / 2, again without a shift.
  std::vector<double> edge(44100);
  for (std::size_t n = 0; n < edge.size(); ++n) edge[n] = std::sin(2 * std::numbers::pi * 3000 * n / 22050.0);
  const std::vector<double> halved = filtfilt(f, edge);
  for (std::size_t n = 20000; n < 24000; ++n) EXPECT_NEAR(halved[n], 0.5 * edge[n], 2e-3) << n;

  EXPECT_THROW(filtfilt(f, std::vector<float>(27, 1.0F)), std::invalid_argument);  // padlen 27
  EXPECT_NO_THROW(filtfilt(f, std::vector<float>(28, 1.0F)));
  EXPECT_EQ(filtfilt(f, std::vector<float>(10, 1.0F), {0}).size(), 10U);  // no padding asked for
}

// filtfilt spelled out with lfilter, one pass after the other over the whole
// signal: what the two halves of a long pass must reproduce.
std::vector<double> filtfilt_in_one_run(const TransferFunction& f, const std::vector<float>& x,
                                        std::size_t edge) {
  std::vector<double> ext;
  for (std::size_t i = 0; i < edge; ++i) ext.push_back(2.0F * x.front() - x[edge - i]);
  ext.insert(ext.end(), x.begin(), x.end());
  for (std::size_t i = 0; i < edge; ++i) ext.push_back(2.0F * x.back() - x[x.size() - 2 - i]);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<double> state = lfilter_zi(f);
    for (double& z : state) z *= ext.front();
    ext = lfilter(f, ext, state);
    std::reverse(ext.begin(), ext.end());
  }
  return {ext.begin() + static_cast<std::ptrdiff_t>(edge), ext.end() - static_cast<std::ptrdiff_t>(edge)};
}

// Where a pass is split, the second half starts from a state that differs
// from one run's by rounding only; through a direct form whose delays run
// far larger than its output this shows at about 1e-10 of the largest value
// (measured: 1.0e-10 for the voice band, 3.0e-11 for the narrow band), the
// size of the filter's own rounding, and the tolerance of the scipy parity
// test below. A split that started from a wrong state would be off by the
// signal's own size.
TEST(Filtfilt, LongSignalsGiveTheResultOfOneRun) {
  // 12 s at 22050 Hz: long enough for each pass to be split in two halves
  // where the filter forgets its state within a fraction of the signal.
  std::vector<float> x(264600);
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double t = static_cast<double>(n) / 22050;
    x[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t) +
                              0.3 * std::sin(2 * std::numbers::pi * 97 * t * (1 + t)) +
                              (n % 2205 == 0 ? 0.8 : 0.0));
  }
  struct Case {
    const char* name;
    TransferFunction filter;
  };
  const Case cases[] = {
      {"the voice band: split", butterworth_bandpass(4, 300.0 / 11025, 3000.0 / 11025)},
      {"a narrow band, settled after 19 000 samples: split", butterworth_bandpass(2, 0.02, 0.03)},
      {"moving average, no poles: split", {{0.25, 0.5, 0.25}, {1.0}}},
      {"a narrower band, settled after 420 000 samples: one run", butterworth_bandpass(2, 0.0100, 0.0104)},
      {"a pole at 0.99999: one run", {{1e-5}, {1.0, -0.99999}}},
  };
  for (const Case& c : cases) {
    const std::vector<double> expected = filtfilt_in_one_run(c.filter, x, 3 * c.filter.a.size());
    const std::vector<double> got = filtfilt(c.filter, x, {static_cast<int>(3 * c.filter.a.size())});
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    EXPECT_LE(test::relative_max_error(got, expected), 1e-9) << c.name;
  }
}

// Tolerances, relative to the largest reference value: 1e-9 for lfilter_zi,
// for filtfilt with scipy's own coefficients and for the whole path from the
// design on (measured: 1.2e-10, 9.5e-11 and 1.3e-10). The difference
// equations are evaluated in scipy's order; what differs is lfilter_zi's
// linear solve (Eigen's LU against LAPACK's), and for this band-pass the
// system I - A has a condition number of 1.7e8, so each solution is only
// good to about 1e-9: scipy's own is 7e-10 from the exact one. The initial
// state's difference then decays through the filter's transient.
TEST(FiltfiltParity, MatchesScipy) {
  const auto& signals = test::parity_signals();
  const std::string request = "filtfilt:" + signals.vocal + ":4:300:3000";
  std::ostringstream zi_request;
  zi_request.precision(17);
  zi_request << "butter:4:" << 300.0 / 11025 << ":" << 3000.0 / 11025;
  const auto ref = test::librosa_reference({request, zi_request.str()});
  const auto& r = ref[request];
  const AudioSignal signal = decode_audio(signals.vocal, 22050);
  const std::vector<double> expected = r["filtered"].get<std::vector<double>>();

  const TransferFunction scipy_filter{r["b"].get<std::vector<double>>(), r["a"].get<std::vector<double>>()};
  const double zi_error = test::relative_max_error(lfilter_zi(scipy_filter),
                                                   ref[zi_request.str()]["zi"].get<std::vector<double>>());
  EXPECT_LE(zi_error, 1e-9);
  const std::vector<double> with_scipy_coefficients = filtfilt(scipy_filter, signal.samples);
  ASSERT_EQ(with_scipy_coefficients.size(), expected.size());
  const double filter_error = test::relative_max_error(with_scipy_coefficients, expected);
  EXPECT_LE(filter_error, 1e-9);

  const std::vector<double> designed =
      filtfilt(butterworth_bandpass(4, 300.0 / 11025, 3000.0 / 11025), signal.samples);
  const double path_error = test::relative_max_error(designed, expected);
  EXPECT_LE(path_error, 1e-9);
  test::record_measured("zi_error", zi_error);
  test::record_measured("filtfilt_error", filter_error);
  test::record_measured("design_and_filtfilt_error", path_error);
}

}  // namespace
}  // namespace kestrun::dsp

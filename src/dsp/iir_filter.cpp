#include "dsp/iir_filter.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>

#include "dsp/parallel_parts.h"

namespace kestrun::dsp {

namespace {

// b and a divided by a[0] and padded with zeros to the same length.
struct Normalized {
  std::vector<double> b;
  std::vector<double> a;
};

Normalized normalized(const TransferFunction& filter, const char* name) {
  if (filter.b.empty() || filter.a.empty()) {
    throw std::invalid_argument(std::string(name) + ": the filter needs coefficients b and a");
  }
  if (filter.a[0] == 0.0) throw std::invalid_argument(std::string(name) + ": a[0] must not be 0");
  const std::size_t m = std::max(filter.a.size(), filter.b.size());
  Normalized out{std::vector<double>(m, 0.0), std::vector<double>(m, 0.0)};
  const double a0 = filter.a[0];
  for (std::size_t i = 0; i < filter.b.size(); ++i) out.b[i] = filter.b[i] / a0;
  for (std::size_t i = 0; i < filter.a.size(); ++i) out.a[i] = filter.a[i] / a0;
  return out;
}

// The filter over n samples of x into y (which may be x itself), in scipy's
// order of operations. Coefficients and delays are copied into local arrays
// first: the compiler then knows that writing y cannot change them, and
// keeps them in registers instead of reloading them for every sample. With
// the number of coefficients M given at compile time (0: f's own), the loop
// over the delays is unrolled as well.
constexpr std::size_t kLocalTaps = 32;

template <std::size_t M = 0>
void run_local(const Normalized& f, const double* x, double* y, std::size_t n, std::span<double> state) {
  static_assert(M <= kLocalTaps);
  const std::size_t m = M > 0 ? M : f.b.size();
  double b[kLocalTaps];
  double a[kLocalTaps];
  double z[kLocalTaps];
  std::copy(f.b.begin(), f.b.end(), b);
  std::copy(f.a.begin(), f.a.end(), a);
  std::copy(state.begin(), state.end(), z);
  for (std::size_t i = 0; i < n; ++i) {
    const double xi = x[i];
    const double yi = z[0] + b[0] * xi;
#pragma GCC unroll 16
    for (std::size_t k = 0; k + 2 < m; ++k) z[k] = z[k + 1] + xi * b[k + 1] - yi * a[k + 1];
    z[m - 2] = xi * b[m - 1] - yi * a[m - 1];
    y[i] = yi;
  }
  std::copy(z, z + (m - 1), state.begin());
}

void run(const Normalized& f, const double* x, double* y, std::size_t n, std::span<double> z) {
  const std::size_t m = f.b.size();
  if (m == 1) {
    for (std::size_t i = 0; i < n; ++i) y[i] = x[i] * f.b[0];
    return;
  }
  // The voice band's 4th-order Butterworth band-pass.
  if (m == 9) {
    run_local<9>(f, x, y, n, z);
    return;
  }
  if (m <= kLocalTaps) {
    run_local(f, x, y, n, z);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double xi = x[i];
    const double yi = z[0] + f.b[0] * xi;
    for (std::size_t k = 0; k + 2 < m; ++k) z[k] = z[k + 1] + xi * f.b[k + 1] - yi * f.a[k + 1];
    z[m - 2] = xi * f.b[m - 1] - yi * f.a[m - 1];
    y[i] = yi;
  }
}

// Passes over at least this many samples (about 6 s at 22050 Hz) run in two
// halves at once.
constexpr std::size_t kSamplesForTwoHalves = std::size_t{1} << 17;

// How many samples the filter takes to forget the state it started from: a
// state decays with the largest pole radius r, and after these samples
// r^samples is below 1e-40 (twice over, for poles that repeat), far below the
// rounding of a double. None when a pole lies on or outside the unit circle,
// or when the decay would take more than `limit` samples.
std::optional<std::size_t> settling_samples(const Normalized& f, std::size_t limit) {
  const auto m = static_cast<Eigen::Index>(f.a.size());
  if (m <= 1) return 0;
  // The roots of z^(m-1) + a[1] z^(m-2) + ... + a[m-1]: the eigenvalues of
  // its companion matrix.
  Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(m - 1, m - 1);
  for (Eigen::Index i = 0; i < m - 1; ++i) companion(0, i) = -f.a[static_cast<std::size_t>(i + 1)];
  for (Eigen::Index i = 1; i < m - 1; ++i) companion(i, i - 1) = 1.0;
  const Eigen::EigenSolver<Eigen::MatrixXd> solver(companion, false);
  if (solver.info() != Eigen::Success) return std::nullopt;
  const double radius = solver.eigenvalues().cwiseAbs().maxCoeff();
  if (!(radius < 1.0)) return std::nullopt;
  // The delays also carry the last m - 1 inputs, which a zero pole forgets
  // only once they have passed.
  const auto delays = static_cast<std::size_t>(m - 1);
  if (radius == 0.0) return delays;
  const double decay = 2.0 * std::log(1e-40) / std::log(radius);
  if (!(decay < static_cast<double>(limit))) return std::nullopt;
  return delays + static_cast<std::size_t>(std::ceil(decay));
}

// run() over data[0, n) in place, started from `state`, in two halves at once
// when the signal is long and the filter forgets its state quickly: the
// second half starts from the state that a run from rest over the samples
// before it reaches. That is the state the first half ends in, but for
// rounding: the two histories round differently, and a high-order filter's
// delays can run far larger than its output (for the voice band's band-pass,
// the outputs then differ by about 1e-10 of the largest, as much as the
// rounding of one run differs from exact arithmetic). The halves never change
// with the machine, so neither does the result. `state` is not updated.
void run_in_place(const Normalized& f, double* data, std::size_t n, std::span<double> state) {
  const std::optional<std::size_t> settle =
      n >= kSamplesForTwoHalves ? settling_samples(f, n / 8) : std::nullopt;
  if (!settle) {
    run(f, data, data, n, state);
    return;
  }
  const std::size_t middle = n / 2;
  std::vector<double> second_state(state.size(), 0.0);
  std::vector<double> discarded(*settle);
  run(f, data + (middle - *settle), discarded.data(), *settle, second_state);
  run_tasks(2, [&](std::size_t half) {
    if (half == 0) {
      run(f, data, data, middle, state);
    } else {
      run(f, data + middle, data + middle, n - middle, second_state);
    }
  });
}

template <class T>
std::vector<double> zero_phase(const TransferFunction& filter, std::span<const T> x,
                               const FiltfiltParams& params) {
  const std::vector<double> zi = lfilter_zi(filter);
  const Normalized f = normalized(filter, "filtfilt");
  const int default_pad = 3 * static_cast<int>(std::max(filter.a.size(), filter.b.size()));
  const int padlen = params.padlen.value_or(default_pad);
  if (padlen < 0) throw std::invalid_argument("filtfilt: padlen must not be negative");
  const auto edge = static_cast<std::size_t>(padlen);
  if (x.size() <= edge) {
    throw std::invalid_argument("filtfilt: the signal (" + std::to_string(x.size()) +
                                " samples) must be longer than padlen, which is " + std::to_string(edge));
  }
  // Odd extension, in the input's own precision: 2 x[0] - x[edge..1] before,
  // 2 x[n-1] - x[n-2..n-1-edge] after.
  const std::size_t n = x.size();
  std::vector<double> ext;
  ext.reserve(n + 2 * edge);
  const T first = x[0];
  const T last = x[n - 1];
  for (std::size_t i = 0; i < edge; ++i)
    ext.push_back(static_cast<T>(static_cast<T>(2) * first - x[edge - i]));
  ext.insert(ext.end(), x.begin(), x.end());
  for (std::size_t i = 0; i < edge; ++i)
    ext.push_back(static_cast<T>(static_cast<T>(2) * last - x[n - 2 - i]));

  // Forward, then backward over the reversed result, both in place.
  std::vector<double> state(zi.size());
  for (std::size_t i = 0; i < zi.size(); ++i) state[i] = zi[i] * ext[0];
  run_in_place(f, ext.data(), ext.size(), state);
  std::reverse(ext.begin(), ext.end());
  for (std::size_t i = 0; i < zi.size(); ++i) state[i] = zi[i] * ext[0];
  run_in_place(f, ext.data(), ext.size(), state);
  // The result is the reverse of the middle of `ext`, moved to its front in
  // place rather than copied out (the signal may be minutes long).
  std::reverse(ext.begin(), ext.end());
  ext.erase(ext.begin(), ext.begin() + static_cast<std::ptrdiff_t>(edge));
  ext.resize(n);
  return ext;
}

}  // namespace

std::vector<double> lfilter(const TransferFunction& filter, std::span<const double> x,
                            std::span<double> state) {
  const Normalized f = normalized(filter, "lfilter");
  if (state.size() != f.b.size() - 1) {
    throw std::invalid_argument("lfilter: the state must hold " + std::to_string(f.b.size() - 1) + " values");
  }
  std::vector<double> y(x.size());
  run(f, x.data(), y.data(), x.size(), state);
  return y;
}

std::vector<double> lfilter_zi(const TransferFunction& filter) {
  const Normalized f = normalized(filter, "lfilter_zi");
  const auto m = static_cast<Eigen::Index>(f.b.size());
  if (m == 1) return {};
  // Steady state z = A z + B of the delays for a constant input 1, with A the
  // transposed companion matrix of a: solve (I - A) z = B by LU with partial
  // pivoting.
  Eigen::MatrixXd i_minus_a = Eigen::MatrixXd::Identity(m - 1, m - 1);
  Eigen::VectorXd rhs(m - 1);
  for (Eigen::Index i = 0; i < m - 1; ++i) {
    const auto k = static_cast<std::size_t>(i + 1);
    i_minus_a(i, 0) += f.a[k];
    if (i + 1 < m - 1) i_minus_a(i, i + 1) -= 1.0;
    rhs(i) = f.b[k] - f.a[k] * f.b[0];
  }
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(i_minus_a);
  if (lu.determinant() == 0.0) throw std::invalid_argument("lfilter_zi: the filter has a pole at z = 1");
  const Eigen::VectorXd zi = lu.solve(rhs);
  return {zi.data(), zi.data() + zi.size()};
}

std::vector<double> filtfilt(const TransferFunction& filter, std::span<const double> x,
                             const FiltfiltParams& params) {
  return zero_phase(filter, x, params);
}

std::vector<double> filtfilt(const TransferFunction& filter, std::span<const float> x,
                             const FiltfiltParams& params) {
  return zero_phase(filter, x, params);
}

}  // namespace kestrun::dsp

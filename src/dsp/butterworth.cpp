#include "dsp/butterworth.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace kestrun::dsp {

namespace {

// Complex arithmetic written out, so that every step rounds as NumPy's
// complex loops do (the library's division scales differently).
struct Complex {
  double re = 0.0;
  double im = 0.0;
};

Complex add(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }

Complex multiply(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// Smith's division, scaled by the larger part of the divisor.
Complex divide(Complex a, Complex b) {
  if (std::abs(b.re) >= std::abs(b.im)) {
    const double ratio = b.im / b.re;
    const double scale = 1.0 / (b.re + b.im * ratio);
    return {(a.re + a.im * ratio) * scale, (a.im - a.re * ratio) * scale};
  }
  const double ratio = b.re / b.im;
  const double scale = 1.0 / (b.im + b.re * ratio);
  return {(a.re * ratio + a.im) * scale, (a.im * ratio - a.re) * scale};
}

Complex complex_sqrt(Complex a) {
  const std::complex<double> root = std::sqrt(std::complex<double>(a.re, a.im));
  return {root.real(), root.imag()};
}

// Coefficients of prod (x - root), highest power first, by multiplying in
// one factor after the other.
std::vector<Complex> expand(const std::vector<Complex>& roots) {
  std::vector<Complex> c = {{1.0, 0.0}};
  for (const Complex& root : roots) {
    const Complex minus_root{-root.re, -root.im};
    std::vector<Complex> next(c.size() + 1);
    next[0] = c[0];
    for (std::size_t i = 1; i < c.size(); ++i) next[i] = add(multiply(c[i - 1], minus_root), c[i]);
    next[c.size()] = multiply(c.back(), minus_root);
    c = std::move(next);
  }
  return c;
}

}  // namespace

TransferFunction butterworth_bandpass(int order, double low, double high) {
  if (order < 1) throw std::invalid_argument("butterworth_bandpass: the order must be at least 1");
  if (!(low > 0.0 && high < 1.0)) {
    throw std::invalid_argument(
        "butterworth_bandpass: band edges must lie strictly between 0 and 1 (the Nyquist frequency)");
  }
  if (!(low < high))
    throw std::invalid_argument("butterworth_bandpass: the low edge must lie below the high edge");
  constexpr double kPi = std::numbers::pi;

  // Analog low-pass prototype: `order` poles evenly spaced on the left half
  // of the unit circle, -exp(i pi m / (2 order)) for m = 1 - order, 3 - order,
  // ..., order - 1.
  const double reciprocal = 1.0 / (2.0 * order);
  std::vector<Complex> prototype;
  for (int m = 1 - order; m < order; m += 2) {
    const double angle = (kPi * m) * reciprocal;
    prototype.push_back({-std::cos(angle), -std::sin(angle)});
  }

  // Pre-warped analog band edges for the bilinear transform at fs = 2.
  constexpr double kFs2 = 4.0;  // twice the sampling rate of the transform
  const double warped_low = kFs2 * std::tan(kPi * low / 2.0);
  const double warped_high = kFs2 * std::tan(kPi * high / 2.0);
  const double bandwidth = warped_high - warped_low;
  const double centre = std::sqrt(warped_low * warped_high);
  const double centre_squared = centre * centre;

  // Low-pass to band-pass: each pole p becomes the two roots of
  // s^2 - p bw s + wo^2, that is p bw / 2 +- sqrt((p bw / 2)^2 - wo^2);
  // `order` zeros land at s = 0.
  std::vector<Complex> upper;
  std::vector<Complex> lower;
  for (const Complex& p : prototype) {
    const Complex scaled{p.re * bandwidth * 0.5, p.im * bandwidth * 0.5};
    const Complex squared = multiply(scaled, scaled);
    const Complex root = complex_sqrt({squared.re - centre_squared, squared.im});
    upper.push_back(add(scaled, root));
    lower.push_back({scaled.re - root.re, scaled.im - root.im});
  }
  std::vector<Complex> analog_poles = upper;
  analog_poles.insert(analog_poles.end(), lower.begin(), lower.end());
  const double analog_gain = std::pow(bandwidth, order);

  // Bilinear transform z = (kFs2 + s) / (kFs2 - s): the zeros at s = 0 go to
  // z = 1, the `order` zeros at infinity to z = -1.
  std::vector<Complex> poles;
  Complex pole_product{1.0, 0.0};
  for (const Complex& s : analog_poles) {
    poles.push_back(divide({kFs2 + s.re, s.im}, {kFs2 - s.re, -s.im}));
    pole_product = multiply(pole_product, {kFs2 - s.re, -s.im});
  }
  const double zero_product = std::pow(kFs2, order);
  const double gain = analog_gain * divide({zero_product, 0.0}, pole_product).re;

  std::vector<Complex> zeros(static_cast<std::size_t>(order), Complex{1.0, 0.0});
  zeros.insert(zeros.end(), static_cast<std::size_t>(order), Complex{-1.0, 0.0});
  const std::vector<Complex> numerator = expand(zeros);
  // The poles come in conjugate pairs, so the denominator is real.
  const std::vector<Complex> denominator = expand(poles);

  TransferFunction filter;
  for (const Complex& c : numerator) filter.b.push_back(gain * c.re);
  for (const Complex& c : denominator) filter.a.push_back(c.re);
  return filter;
}

}  // namespace kestrun::dsp

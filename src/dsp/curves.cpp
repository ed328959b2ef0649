/*
 * Stateless curve filters that each return a new vector as long as the input: a windowed mean and
 * a difference slope.
 */
#include "dsp/curves.h"

#include <algorithm>
#include <stdexcept>

namespace kestrun::dsp {

std::vector<double> centred_moving_average(std::span<const double> x, int width) {
  if (width < 1) throw std::invalid_argument("centred_moving_average: width must be at least 1");
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  // Width 4 gives back 2 and ahead 1, which with the value itself makes 4.
  const std::ptrdiff_t back = width / 2;
  const std::ptrdiff_t ahead = (width - 1) / 2;
  // Each value times the kernel's 1 / width, then summed, as the
  // convolution does.
  const double weight = 1.0 / width;
  std::vector<double> out(x.size());
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double sum = 0.0;
    // The indices are signed so that i - back can fall below zero before the clamp; clamped-off
    // positions add nothing, yet weight stays 1 / width.
    for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - back); j <= std::min(n - 1, i + ahead); ++j) {
      sum += x[static_cast<std::size_t>(j)] * weight;
    }
    out[static_cast<std::size_t>(i)] = sum;
  }
  return out;
}

std::vector<double> gradient(std::span<const double> x) {
  const std::size_t n = x.size();
  if (n < 2) throw std::invalid_argument("gradient: at least two values are needed");
  std::vector<double> out(n);
  out[0] = x[1] - x[0];
  for (std::size_t i = 1; i + 1 < n; ++i) out[i] = (x[i + 1] - x[i - 1]) / 2.0;
  out[n - 1] = x[n - 1] - x[n - 2];
  return out;
}

}  // namespace kestrun::dsp

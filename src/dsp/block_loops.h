#pragma once

// Element-wise loops written as fixed blocks of eight that load everything
// before storing anything: a shape the compiler vectorises at -O2 without
// run-time alias checks (an open-ended loop is only vectorised at -O3).

#include <cstddef>

namespace kestrun::dsp::detail {

inline constexpr std::size_t kBlock = 8;

// out[k] = window[k] * x[k], in double precision.
template <class T>
void multiply_blocks(const double* window, const T* x, double* out, std::size_t n) {
  std::size_t k = 0;
  for (; k + kBlock <= n; k += kBlock) {
    double block[kBlock];
    for (std::size_t j = 0; j < kBlock; ++j) block[j] = window[k + j] * static_cast<double>(x[k + j]);
    for (std::size_t j = 0; j < kBlock; ++j) out[k + j] = block[j];
  }
  for (; k < n; ++k) out[k] = window[k] * static_cast<double>(x[k]);
}

// out[i] = x[i + 2] / 2 - (x[i] + x[i + 4]) / 4 for i < n: the Hann window
// applied in frequency to interleaved (re, im) bins, from bin 1 on.
inline void hann_stencil(const double* x, double* out, std::size_t n) {
  double* to = out + 2;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    double block[kBlock];
    for (std::size_t j = 0; j < kBlock; ++j) block[j] = 0.5 * x[i + j + 2] - 0.25 * (x[i + j] + x[i + j + 4]);
    for (std::size_t j = 0; j < kBlock; ++j) to[i + j] = block[j];
  }
  for (; i < n; ++i) to[i] = 0.5 * x[i + 2] - 0.25 * (x[i] + x[i + 4]);
}

// |X[k]|^2 rounded to single precision, X[k] = R[k]/2 - (R[k-1] + R[k+1])/4,
// for bins 1 to n; `r` holds interleaved (re, im) pairs from bin 0.
inline void hann_power(const double* r, float* out, std::size_t n) {
  float* to = out + 1;
  std::size_t k = 0;
  for (; k + kBlock <= n; k += kBlock) {
    float block[kBlock];
    for (std::size_t j = 0; j < kBlock; ++j) {
      const double* c = r + 2 * (k + j);  // bin k + j - 1
      const double re = 0.5 * c[2] - 0.25 * (c[0] + c[4]);
      const double im = 0.5 * c[3] - 0.25 * (c[1] + c[5]);
      block[j] = static_cast<float>(re * re + im * im);
    }
    for (std::size_t j = 0; j < kBlock; ++j) to[k + j] = block[j];
  }
  for (; k < n; ++k) {
    const double* c = r + 2 * k;
    const double re = 0.5 * c[2] - 0.25 * (c[0] + c[4]);
    const double im = 0.5 * c[3] - 0.25 * (c[1] + c[5]);
    to[k] = static_cast<float>(re * re + im * im);
  }
}

// sum[k] += |c[k]|^2 * scale, in double precision.
inline void accumulate_squared_magnitudes(const double* c, double scale, double* sum, std::size_t n) {
  std::size_t k = 0;
  for (; k + kBlock <= n; k += kBlock) {
    double block[kBlock];
    for (std::size_t j = 0; j < kBlock; ++j) {
      const double re = c[2 * (k + j)];
      const double im = c[2 * (k + j) + 1];
      block[j] = sum[k + j] + (re * re + im * im) * scale;
    }
    for (std::size_t j = 0; j < kBlock; ++j) sum[k + j] = block[j];
  }
  for (; k < n; ++k) sum[k] += (c[2 * k] * c[2 * k] + c[2 * k + 1] * c[2 * k + 1]) * scale;
}

// Sum of squares, in eight interleaved partial sums.
inline double sum_of_squares(const double* x, std::size_t n) {
  double partial[kBlock] = {};
  std::size_t k = 0;
  for (; k + kBlock <= n; k += kBlock) {
    for (std::size_t j = 0; j < kBlock; ++j) partial[j] += x[k + j] * x[k + j];
  }
  double sum = 0.0;
  for (double p : partial) sum += p;
  for (; k < n; ++k) sum += x[k] * x[k];
  return sum;
}

// Dot product in single precision, in eight interleaved partial sums.
inline float dot(const float* a, const float* b, std::size_t n) {
  float partial[kBlock] = {};
  std::size_t k = 0;
  for (; k + kBlock <= n; k += kBlock) {
    for (std::size_t j = 0; j < kBlock; ++j) partial[j] += a[k + j] * b[k + j];
  }
  float sum = ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
              ((partial[4] + partial[5]) + (partial[6] + partial[7]));
  for (; k < n; ++k) sum += a[k] * b[k];
  return sum;
}

}  // namespace kestrun::dsp::detail

/*
 * Sums floats in a fixed order, because rounding makes the result depend on it: ranges are halved
 * recursively down to eight-lane blocks, and the deviation takes that sum twice, for the mean and
 * then the squares.
 */
#include "dsp/float_stats.h"

#include <array>
#include <cmath>
#include <vector>

namespace kestrun::dsp {

namespace {

constexpr std::size_t kBlock = 128;
constexpr std::size_t kLanes = 8;

float block_sum(std::span<const float> v) {
  const std::size_t n = v.size();
  if (n < kLanes) {
    float sum = 0.0F;
    for (float x : v) sum += x;
    return sum;
  }
  std::array<float, kLanes> lanes{};
  for (std::size_t j = 0; j < kLanes; ++j) lanes[j] = v[j];
  std::size_t i = kLanes;
  // With n = 20 the lanes cover indices 0 to 15, and 16 to 19 are added singly after the lanes are
  // joined.
  for (; i < n - n % kLanes; i += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j) lanes[j] += v[i + j];
  }
  float sum =
      ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  for (; i < n; ++i) sum += v[i];
  return sum;
}

float cascade(std::span<const float> v) {
  if (v.size() <= kBlock) return block_sum(v);
  std::size_t half = v.size() / 2;
  // Keeps the left part a multiple of eight: 300 values split into 144 and 156.
  half -= half % kLanes;
  return cascade(v.first(half)) + cascade(v.subspan(half));
}

}  // namespace

// Adding 0.0F turns a negative zero total into positive zero.
float pairwise_sum(std::span<const float> values) { return 0.0F + cascade(values); }

float sample_std(std::span<const float> values) {
  const std::size_t n = values.size();
  if (n < 2) return 0.0F;
  // The divisions are made in double precision and rounded, like NumPy's
  // division of a float32 sum by an integer count.
  const auto mean = static_cast<float>(static_cast<double>(pairwise_sum(values)) / static_cast<double>(n));
  std::vector<float> squares(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float d = values[i] - mean;
    squares[i] = d * d;
  }
  const auto variance =
      static_cast<float>(static_cast<double>(pairwise_sum(squares)) / static_cast<double>(n - 1));
  return std::sqrt(variance);
}

}  // namespace kestrun::dsp

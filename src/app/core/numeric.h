#pragma once

#include <cmath>
#include <vector>

namespace kestrun {

// Nearest whole number, exact halves to the even neighbour (12.5 -> 12, 13.5 -> 14).
inline long long round_half_even(double value) {
  const double floor_value = std::floor(value);
  const double diff = value - floor_value;
  long long result = static_cast<long long>(floor_value);
  if (diff > 0.5 || (diff == 0.5 && result % 2 != 0)) ++result;
  return result;
}

// A time in seconds as a whole frame at `fps`, truncated toward zero.
inline long long time_to_frame(double seconds, double fps) {
  return static_cast<long long>(std::trunc(seconds * fps));
}

inline std::vector<long long> times_to_frames(const std::vector<double>& seconds, double fps) {
  std::vector<long long> frames;
  frames.reserve(seconds.size());
  for (double t : seconds) frames.push_back(time_to_frame(t, fps));
  return frames;
}

}  // namespace kestrun

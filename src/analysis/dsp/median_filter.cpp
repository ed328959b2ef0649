#include "analysis/dsp/median_filter.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/dsp/two_halves.h"

namespace kestrun::dsp {

namespace {

// Index of position j on a line of n values extended by reflection about
// both edges (period 2n: the line, then the line reversed).
std::ptrdiff_t reflect(std::ptrdiff_t j, std::ptrdiff_t n) {
  if (j >= 0 && j < n) return j;
  if (n == 1) return 0;
  const std::ptrdiff_t period = 2 * n;
  j %= period;
  if (j < 0) j += period;
  return j < n ? j : period - 1 - j;
}

// In the ascending window w, replaces one copy of `out` with `in` and
// restores the order by shifting the values between the two places.
inline void replace_sorted(float* w, int width, float out, float in) {
  int j = static_cast<int>(std::lower_bound(w, w + width, out) - w);
  if (in > out) {
    while (j + 1 < width && w[j + 1] < in) {
      w[j] = w[j + 1];
      ++j;
    }
  } else {
    while (j > 0 && w[j - 1] > in) {
      w[j] = w[j - 1];
      --j;
    }
  }
  w[j] = in;
}

// The lines of a column-major matrix seen one way or the other: line l holds
// the values at data[l * line_stride + i * step] for i < length.
struct Lines {
  std::ptrdiff_t count = 0;
  std::ptrdiff_t length = 0;
  std::ptrdiff_t line_stride = 0;
  std::ptrdiff_t step = 0;
};

// Lines are filtered a group at a time, one position of every line of the
// group after the other: along the rows of a column-major matrix the group's
// values at one position are neighbours in memory.
constexpr std::ptrdiff_t kGroup = 16;

void filter_lines(const float* in, float* out, const Lines& lines, int width, std::ptrdiff_t begin,
                  std::ptrdiff_t end) {
  const std::ptrdiff_t n = lines.length;
  const std::ptrdiff_t half = width / 2;
  const auto w = static_cast<std::size_t>(width);
  const std::size_t rank = w / 2;
  std::vector<float> windows(static_cast<std::size_t>(kGroup) * w);
  for (std::ptrdiff_t first = begin; first < end; first += kGroup) {
    const std::ptrdiff_t group = std::min(kGroup, end - first);
    for (std::ptrdiff_t l = 0; l < group; ++l) {
      const float* line = in + (first + l) * lines.line_stride;
      float* window = windows.data() + static_cast<std::size_t>(l) * w;
      for (std::ptrdiff_t k = 0; k < width; ++k) window[k] = line[reflect(k - half, n) * lines.step];
      std::sort(window, window + width);
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const std::ptrdiff_t leaving = reflect(i - half, n) * lines.step;
      const std::ptrdiff_t entering = reflect(i - half + width, n) * lines.step;
      const bool last = i + 1 == n;
      for (std::ptrdiff_t l = 0; l < group; ++l) {
        const float* line = in + (first + l) * lines.line_stride;
        float* window = windows.data() + static_cast<std::size_t>(l) * w;
        out[(first + l) * lines.line_stride + i * lines.step] = window[rank];
        if (!last) replace_sorted(window, width, line[leaving], line[entering]);
      }
    }
  }
}

// Below this many values (about 1.5 s of a 2048-point spectrogram) one
// thread does all the work.
constexpr std::ptrdiff_t kValuesForTwoThreads = 1 << 16;

Eigen::MatrixXf filter(const Eigen::MatrixXf& x, int width, const Lines& lines, const char* name) {
  if (width < 1) throw std::invalid_argument(std::string(name) + ": width must be at least 1");
  if (width == 1 || x.size() == 0) return x;
  Eigen::MatrixXf out(x.rows(), x.cols());
  const auto count = static_cast<std::size_t>(lines.count);
  const std::size_t min_parallel = x.size() >= kValuesForTwoThreads ? 2 : count + 1;
  run_in_two_halves(count, min_parallel, [&](int, std::size_t begin, std::size_t end) {
    filter_lines(x.data(), out.data(), lines, width, static_cast<std::ptrdiff_t>(begin),
                 static_cast<std::ptrdiff_t>(end));
  });
  return out;
}

}  // namespace

Eigen::MatrixXf median_filter_rows(const Eigen::MatrixXf& x, int width) {
  return filter(x, width, {x.rows(), x.cols(), 1, x.rows()}, "median_filter_rows");
}

Eigen::MatrixXf median_filter_columns(const Eigen::MatrixXf& x, int width) {
  return filter(x, width, {x.cols(), x.rows(), x.rows(), 1}, "median_filter_columns");
}

}  // namespace kestrun::dsp

#include "dsp/median_filter.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/multiversion.h"
#include "dsp/parallel_parts.h"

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

// The window of one line, kept in arrival order in a ring, and its value at
// `rank` in sorted order together with how many window values lie below it
// and at or below it. Each step replaces the oldest value with a new one;
// the rank then lies at most one value away, which one pass over the window
// finds (the largest value below, or the smallest above). The ring is
// padded to whole blocks of eight with NaN, which no comparison selects.
constexpr int kLanes = 8;

int padded_width(int width) { return (width + kLanes - 1) / kLanes * kLanes; }

float largest_below(const float* ring, int capacity, float value) {
  const float none = -std::numeric_limits<float>::infinity();
  float lanes[kLanes];
  for (float& lane : lanes) lane = none;
  for (int k = 0; k < capacity; k += kLanes) {
    for (int j = 0; j < kLanes; ++j) {
      const float x = ring[k + j];
      const float candidate = x < value ? x : none;
      lanes[j] = lanes[j] > candidate ? lanes[j] : candidate;
    }
  }
  float best = lanes[0];
  for (int j = 1; j < kLanes; ++j) best = best > lanes[j] ? best : lanes[j];
  return best;
}

float smallest_above(const float* ring, int capacity, float value) {
  const float none = std::numeric_limits<float>::infinity();
  float lanes[kLanes];
  for (float& lane : lanes) lane = none;
  for (int k = 0; k < capacity; k += kLanes) {
    for (int j = 0; j < kLanes; ++j) {
      const float x = ring[k + j];
      const float candidate = x > value ? x : none;
      lanes[j] = lanes[j] < candidate ? lanes[j] : candidate;
    }
  }
  float best = lanes[0];
  for (int j = 1; j < kLanes; ++j) best = best < lanes[j] ? best : lanes[j];
  return best;
}

int count_equal(const float* ring, int capacity, float value) {
  int count = 0;
  for (int k = 0; k < capacity; k += kLanes) {
    int block[kLanes];
    for (int j = 0; j < kLanes; ++j) block[j] = ring[k + j] == value ? 1 : 0;
    for (int j = 0; j < kLanes; ++j) count += block[j];
  }
  return count;
}

class RankTracker {
 public:
  // `ring` holds padded_width(width) floats, the first `width` the window
  // in arrival order.
  RankTracker(float* ring, int width, int rank)
      : ring_(ring), width_(width), capacity_(padded_width(width)), rank_(rank) {
    std::fill(ring_ + width_, ring_ + capacity_, std::numeric_limits<float>::quiet_NaN());
    std::vector<float> copy(ring_, ring_ + width_);
    std::nth_element(copy.begin(), copy.begin() + rank_, copy.end());
    value_ = copy[static_cast<std::size_t>(rank_)];
    below_ = 0;
    at_or_below_ = 0;
    for (int k = 0; k < width_; ++k) {
      below_ += ring_[k] < value_ ? 1 : 0;
      at_or_below_ += ring_[k] <= value_ ? 1 : 0;
    }
  }

  float value() const { return value_; }

  // Drops the oldest value and takes `in`.
  void push(float in) {
    const float out = ring_[oldest_];
    ring_[oldest_] = in;
    oldest_ = oldest_ + 1 == width_ ? 0 : oldest_ + 1;
    below_ += (in < value_ ? 1 : 0) - (out < value_ ? 1 : 0);
    at_or_below_ += (in <= value_ ? 1 : 0) - (out <= value_ ? 1 : 0);
    if (rank_ < below_) {
      value_ = largest_below(ring_, capacity_, value_);
      at_or_below_ = below_;
      below_ = at_or_below_ - count_equal(ring_, capacity_, value_);
    } else if (rank_ >= at_or_below_) {
      value_ = smallest_above(ring_, capacity_, value_);
      below_ = at_or_below_;
      at_or_below_ = below_ + count_equal(ring_, capacity_, value_);
    }
  }

 private:
  float* ring_;
  int width_;
  int capacity_;
  int rank_;
  int oldest_ = 0;
  float value_ = 0.0F;
  int below_ = 0;        // window values < value_
  int at_or_below_ = 0;  // window values <= value_
};

// The lines of a column-major matrix seen one way or the other: line l holds
// the values at data[l * line_stride + i * step] for i < length.
// Lines are filtered `group` at a time, one position of every line of the
// group after the other. Along the rows of a column-major matrix the group's
// values at one position are neighbours in memory, and a large group passes
// over the matrix fewer times; along the columns each line is contiguous
// already, and a few lines at a time keep few memory streams open.
struct Lines {
  std::ptrdiff_t count = 0;
  std::ptrdiff_t length = 0;
  std::ptrdiff_t line_stride = 0;
  std::ptrdiff_t step = 0;
  std::ptrdiff_t group = 1;
};

// Filters lines [begin, end) at positions [from, to) of each line; `out` holds
// the filtered positions only, laid out as the input with position `from` at 0.
// The hottest loop of the separation: built for the wider instruction sets too.
KESTRUN_MULTIVERSIONED void filter_lines(const float* in, float* out, const Lines& lines, int width,
                                         std::ptrdiff_t begin, std::ptrdiff_t end, std::ptrdiff_t from,
                                         std::ptrdiff_t to) {
  const std::ptrdiff_t n = lines.length;
  const std::ptrdiff_t half = width / 2;
  const auto capacity = static_cast<std::size_t>(padded_width(width));
  std::vector<float> rings(static_cast<std::size_t>(lines.group) * capacity);
  std::vector<RankTracker> trackers;
  for (std::ptrdiff_t first = begin; first < end; first += lines.group) {
    const std::ptrdiff_t group = std::min(lines.group, end - first);
    trackers.clear();
    for (std::ptrdiff_t l = 0; l < group; ++l) {
      const float* line = in + (first + l) * lines.line_stride;
      float* ring = rings.data() + static_cast<std::size_t>(l) * capacity;
      for (std::ptrdiff_t k = 0; k < width; ++k) ring[k] = line[reflect(from + k - half, n) * lines.step];
      trackers.emplace_back(ring, width, width / 2);
    }
    for (std::ptrdiff_t i = from; i < to; ++i) {
      const std::ptrdiff_t entering = reflect(i - half + width, n) * lines.step;
      const bool last = i + 1 == to;
      for (std::ptrdiff_t l = 0; l < group; ++l) {
        RankTracker& tracker = trackers[static_cast<std::size_t>(l)];
        out[(first + l) * lines.line_stride + (i - from) * lines.step] = tracker.value();
        if (!last) tracker.push(in[(first + l) * lines.line_stride + entering]);
      }
    }
  }
}

// Below this many values (about 1.5 s of a 2048-point spectrogram) one
// thread does all the work.
constexpr std::ptrdiff_t kValuesForThreads = 1 << 16;

// The positions [from, to) of every line, as an out_rows x out_cols matrix.
Eigen::MatrixXf filter(const Eigen::MatrixXf& x, int width, const Lines& lines, std::ptrdiff_t from,
                       std::ptrdiff_t to, Eigen::Index out_rows, Eigen::Index out_cols, const char* name) {
  if (width < 1) throw std::invalid_argument(std::string(name) + ": width must be at least 1");
  Eigen::MatrixXf out(out_rows, out_cols);
  if (out.size() == 0) return out;
  if (width == 1) {
    for (std::ptrdiff_t l = 0; l < lines.count; ++l) {
      for (std::ptrdiff_t i = from; i < to; ++i) {
        out.data()[l * lines.line_stride + (i - from) * lines.step] =
            x.data()[l * lines.line_stride + i * lines.step];
      }
    }
    return out;
  }
  const auto count = static_cast<std::size_t>(lines.count);
  // A part holds a quarter of a group of lines at least: enough parts for
  // many cores along the rows, where groups are large.
  const auto min_part = out.size() >= kValuesForThreads
                            ? static_cast<std::size_t>(std::max<std::ptrdiff_t>(lines.group / 4, 1))
                            : count;
  run_in_parts(count, min_part, [&](std::size_t, std::size_t begin, std::size_t end) {
    filter_lines(x.data(), out.data(), lines, width, static_cast<std::ptrdiff_t>(begin),
                 static_cast<std::ptrdiff_t>(end), from, to);
  });
  return out;
}

}  // namespace

Eigen::MatrixXf median_filter_rows(const Eigen::MatrixXf& x, int width) {
  return median_filter_rows(x, width, 0, x.cols());
}

Eigen::MatrixXf median_filter_rows(const Eigen::MatrixXf& x, int width, Eigen::Index begin,
                                   Eigen::Index end) {
  if (begin < 0 || end < begin || end > x.cols()) {
    throw std::invalid_argument("median_filter_rows: columns " + std::to_string(begin) + " to " +
                                std::to_string(end) + " outside a matrix of " + std::to_string(x.cols()));
  }
  return filter(x, width, {x.rows(), x.cols(), 1, x.rows(), 128}, begin, end, x.rows(), end - begin,
                "median_filter_rows");
}

Eigen::MatrixXf median_filter_columns(const Eigen::MatrixXf& x, int width) {
  return filter(x, width, {x.cols(), x.rows(), x.rows(), 1, 8}, 0, x.rows(), x.rows(), x.cols(),
                "median_filter_columns");
}

}  // namespace kestrun::dsp

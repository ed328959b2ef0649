#include "dsp/median_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dsp/librosa_reference.h"

namespace kestrun::dsp {
namespace {

// Straightforward medians: every window gathered through the reflection
// rule and sorted.
std::vector<float> brute_force_line(const std::vector<float>& line, int width) {
  const auto n = static_cast<long>(line.size());
  std::vector<float> out(line.size());
  for (long i = 0; i < n; ++i) {
    std::vector<float> window;
    for (long j = i - width / 2; j < i - width / 2 + width; ++j) {
      long k = ((j % (2 * n)) + 2 * n) % (2 * n);
      if (k >= n) k = 2 * n - 1 - k;
      window.push_back(line[static_cast<std::size_t>(k)]);
    }
    std::sort(window.begin(), window.end());
    out[static_cast<std::size_t>(i)] = window[static_cast<std::size_t>(width / 2)];
  }
  return out;
}

Eigen::MatrixXf brute_force_rows(const Eigen::MatrixXf& x, int width) {
  Eigen::MatrixXf out(x.rows(), x.cols());
  for (Eigen::Index r = 0; r < x.rows(); ++r) {
    std::vector<float> line(static_cast<std::size_t>(x.cols()));
    for (Eigen::Index c = 0; c < x.cols(); ++c) line[static_cast<std::size_t>(c)] = x(r, c);
    const std::vector<float> filtered = brute_force_line(line, width);
    for (Eigen::Index c = 0; c < x.cols(); ++c) out(r, c) = filtered[static_cast<std::size_t>(c)];
  }
  return out;
}

TEST(MedianFilter, HandWorkedLinesIncludingReflectedEdges) {
  struct Case {
    std::vector<float> line;
    int width;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      // Edges repeat their value: the first window is (3 | 3 1).
      {{3, 1, 2, 5, 4}, 3, {3, 2, 2, 4, 4}},
      // An even width takes the upper middle value and reaches one further back.
      {{3, 1, 2, 5, 4}, 4, {3, 3, 3, 4, 4}},
      // A window longer than the line reflects it again: 1 2 | 1 2 | 2 1 ...
      {{1, 2}, 7, {2, 1}},
      {{7}, 31, {7}},
      {{4, 0, 9}, 1, {4, 0, 9}},
  };
  for (const auto& c : cases) {
    Eigen::MatrixXf row(1, static_cast<Eigen::Index>(c.line.size()));
    for (std::size_t i = 0; i < c.line.size(); ++i) row(0, static_cast<Eigen::Index>(i)) = c.line[i];
    const Eigen::MatrixXf along_row = median_filter_rows(row, c.width);
    const Eigen::MatrixXf along_column = median_filter_columns(row.transpose(), c.width);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(along_row(0, static_cast<Eigen::Index>(i)), c.expected[i])
          << "width " << c.width << " at " << i;
      EXPECT_EQ(along_column(static_cast<Eigen::Index>(i), 0), c.expected[i])
          << "width " << c.width << " at " << i;
    }
  }
  EXPECT_THROW(median_filter_rows(Eigen::MatrixXf::Zero(2, 2), 0), std::invalid_argument);
  EXPECT_THROW(median_filter_columns(Eigen::MatrixXf::Zero(2, 2), -3), std::invalid_argument);
  EXPECT_EQ(median_filter_rows(Eigen::MatrixXf(0, 5), 31).size(), 0);
  EXPECT_THROW(median_filter_rows(Eigen::MatrixXf::Zero(2, 4), 3, 2, 5), std::invalid_argument);
  EXPECT_THROW(median_filter_rows(Eigen::MatrixXf::Zero(2, 4), 3, 3, 2), std::invalid_argument);
}

// Many values per line, ties (infinite ones too) and matrices big enough for
// two threads: the sliding window must give exactly what sorting every
// window gives.
TEST(MedianFilter, EqualsSortingEveryWindow) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> level(0, 9);
  struct Case {
    Eigen::Index rows, cols;
    int width;
  };
  const float infinity = std::numeric_limits<float>::infinity();
  for (const Case c :
       {Case{3, 40, 31}, Case{17, 5, 31}, Case{33, 64, 6}, Case{300, 400, 31}, Case{40, 50, 7}}) {
    const bool infinite_ends = c.width == 7;
    Eigen::MatrixXf x(c.rows, c.cols);
    for (Eigen::Index i = 0; i < x.size(); ++i) {
      const int l = level(random);
      x.data()[i] = infinite_ends && l == 0   ? -infinity
                    : infinite_ends && l == 9 ? infinity
                                              : static_cast<float>(l) / 9.0F;
    }
    const Eigen::MatrixXf expected = brute_force_rows(x, c.width);
    EXPECT_EQ(median_filter_rows(x, c.width), expected) << c.rows << "x" << c.cols;
    // A block of columns alone, at either edge and inside, reads the same windows.
    for (const auto& [begin, end] : {std::pair<Eigen::Index, Eigen::Index>{0, c.cols / 3},
                                     {c.cols / 3, c.cols / 3 + 2},
                                     {c.cols / 2, c.cols},
                                     {c.cols, c.cols}}) {
      EXPECT_EQ(median_filter_rows(x, c.width, begin, end), expected.middleCols(begin, end - begin))
          << c.rows << "x" << c.cols << " columns " << begin << " to " << end;
    }
    const Eigen::MatrixXf transposed = x.transpose();
    EXPECT_EQ(Eigen::MatrixXf(median_filter_columns(transposed, c.width).transpose()),
              brute_force_rows(x, c.width))
        << c.rows << "x" << c.cols;
  }
}

// Tolerance: none. Medians are order statistics, so scipy.ndimage's filter
// and this one must pick the same float32 value everywhere. Shapes keep
// width / 2 below four times the line length, where scipy's edge rule is
// well defined (see median_filter.h); the last is large enough for two
// threads.
TEST(MedianFilterParity, MatchesScipyReflectMode) {
  struct Case {
    int rows, cols, width, seed;
  };
  const std::vector<Case> cases = {
      {5, 9, 4, 1}, {40, 4, 31, 2}, {4, 40, 31, 3}, {31, 31, 31, 4}, {257, 300, 31, 5}};
  std::vector<std::string> requests;
  for (const auto& c : cases) {
    requests.push_back("median:" + std::to_string(c.rows) + ":" + std::to_string(c.cols) + ":" +
                       std::to_string(c.width) + ":" + std::to_string(c.seed));
  }
  const auto ref = test::librosa_reference(requests);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& r = ref[requests[i]];
    const std::vector<double> input = r["input"].get<std::vector<double>>();
    Eigen::MatrixXf x(cases[i].rows, cases[i].cols);
    for (Eigen::Index k = 0; k < x.size(); ++k)
      x.data()[k] = static_cast<float>(input[static_cast<std::size_t>(k)]);
    for (const auto& [key, filtered] :
         {std::pair{"along_rows", median_filter_rows(x, cases[i].width)},
          std::pair{"along_columns", median_filter_columns(x, cases[i].width)}}) {
      const std::vector<double> expected = r[key].get<std::vector<double>>();
      std::size_t mismatches = 0;
      for (Eigen::Index k = 0; k < filtered.size(); ++k) {
        if (filtered.data()[k] != static_cast<float>(expected[static_cast<std::size_t>(k)])) ++mismatches;
      }
      EXPECT_EQ(mismatches, 0U) << requests[i] << " " << key;
    }
  }
}

}  // namespace
}  // namespace kestrun::dsp

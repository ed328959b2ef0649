#pragma once

// Running medians along the rows or the columns of a matrix, as
// scipy.ndimage.median_filter computes them with a (1, width) or (width, 1)
// footprint in its default "reflect" mode.

#include <Eigen/Core>

namespace kestrun::dsp {

// Each value replaced by the median of the `width` values around it in its
// row (filter_rows) or column (filter_columns): positions i - width / 2 to
// i - width / 2 + width - 1, and for an even width the upper of the two
// middle values. Positions beyond either end read the line reflected about
// its edge, the edge value repeated (d c b a | a b c d | d c b a), and
// reflected again as often as the window needs.
//
// scipy agrees wherever width / 2 < 4 * line length; on shorter lines its
// n-dimensional filter reads one value from outside the line, which this
// code does not reproduce.
//
// Each step replaces one value of the window, after which the median lies
// at most one value away from the last: one vectorised pass over the window
// finds it, so a step costs a few instructions per window value and no sort.
// Values must not be NaN. Long matrices are
// split among the work pool's threads. Throws std::invalid_argument when width < 1.
Eigen::MatrixXf median_filter_rows(const Eigen::MatrixXf& x, int width);
// Columns [begin, end) of median_filter_rows(x, width), computed alone: the
// windows still read the whole row, so a long matrix can be filtered a block
// of columns at a time. Throws std::invalid_argument for a range outside x.
Eigen::MatrixXf median_filter_rows(const Eigen::MatrixXf& x, int width, Eigen::Index begin, Eigen::Index end);
Eigen::MatrixXf median_filter_columns(const Eigen::MatrixXf& x, int width);

}  // namespace kestrun::dsp

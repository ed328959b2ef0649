#pragma once

// Temporally constrained agglomerative segmentation: starting from single
// frames, the two neighbouring segments whose union adds the least
// within-segment variance (Ward's criterion) are merged, again and again,
// until the asked number of segments remains. Only neighbours in time ever
// merge, so every segment is a run of consecutive frames.

#include <span>
#include <vector>

#include <Eigen/Core>

namespace kestrun::dsp {

struct AgglomerativeParams {
  int n_segments = 2;  // k: segments wanted, from 1 to the number of frames
};

// Start frames of the segments of `features` (one column per frame, one row
// per feature), ascending: frame 0 and the first frame of every later
// segment, n_segments in all. Among merges of equal cost, the one whose
// later-formed segment was formed first wins (single frames count as formed
// in frame order, before any merge), then the one whose other segment was
// formed first. Runs in O(T log T) time and O(T) memory for T frames.
// Throws std::invalid_argument when there are no frames or no features, when
// a feature is not finite, and when n_segments is below 1 or above the
// number of frames.
std::vector<int> agglomerative_boundaries(const Eigen::MatrixXf& features, const AgglomerativeParams& params);

namespace detail {

// Ward's merge cost of two segments from their sizes and mean vectors: the
// increase in the sum of squared distances to the segment means,
// n_a n_b / (n_a + n_b) |mean_a - mean_b|^2.
double ward_merge_cost(double n_a, std::span<const double> mean_a, double n_b,
                       std::span<const double> mean_b);

}  // namespace detail

}  // namespace kestrun::dsp

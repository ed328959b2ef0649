#include "dsp/agglomerative.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <stdexcept>
#include <string>
#include <tuple>

namespace kestrun::dsp {

namespace {

// A possible merge of two neighbouring segments. Segments are numbered as
// they are formed: frames 0 to T - 1, then T, T + 1, ... for each merge.
// Segments are kept in the slot of their first frame.
struct Merge {
  double cost;
  long long later;    // the number of the later-formed segment
  long long earlier;  // the number of the other one
  std::size_t left;   // slots of the two segments
  std::size_t right;

  // Order of preference: lower cost, then the earlier-formed pair.
  bool operator>(const Merge& other) const {
    return std::tie(cost, later, earlier) > std::tie(other.cost, other.later, other.earlier);
  }
};

// The live segments, in slots indexed by their first frame.
class Segments {
 public:
  explicit Segments(const Eigen::MatrixXf& features)
      : d_(static_cast<std::size_t>(features.rows())),
        number_(static_cast<std::size_t>(features.cols())),
        size_(number_.size(), 1.0),
        next_(number_.size()),
        previous_(number_.size()),
        sum_(features.cast<double>()),
        mean_(sum_) {
    for (std::size_t s = 0; s < number_.size(); ++s) {
      number_[s] = static_cast<long long>(s);
      next_[s] = s + 1;
      previous_[s] = s - 1;  // wraps for slot 0, which has no previous segment
    }
    next_number_ = static_cast<long long>(number_.size());
  }

  bool has_next(std::size_t slot) const { return next_[slot] < number_.size(); }
  bool has_previous(std::size_t slot) const { return slot > 0; }
  std::size_t next(std::size_t slot) const { return next_[slot]; }
  std::size_t previous(std::size_t slot) const { return previous_[slot]; }

  Merge candidate(std::size_t left, std::size_t right) const {
    const double cost = detail::ward_merge_cost(size_[left], mean(left), size_[right], mean(right));
    const long long a = number_[left];
    const long long b = number_[right];
    return {cost, std::max(a, b), std::min(a, b), left, right};
  }

  // Whether both segments of `m` are still as they were when it was made.
  bool current(const Merge& m) const {
    const long long a = number_[m.left];
    const long long b = number_[m.right];
    return a >= 0 && b >= 0 && std::max(a, b) == m.later && std::min(a, b) == m.earlier;
  }

  // The right segment joins the left one, which takes the next number.
  void merge(std::size_t left, std::size_t right) {
    size_[left] += size_[right];
    double* sum = sum_.col(static_cast<Eigen::Index>(left)).data();
    const double* other = sum_.col(static_cast<Eigen::Index>(right)).data();
    double* mean = mean_.col(static_cast<Eigen::Index>(left)).data();
    for (std::size_t j = 0; j < d_; ++j) {
      sum[j] += other[j];
      mean[j] = sum[j] / size_[left];
    }
    number_[left] = next_number_++;
    number_[right] = -1;
    next_[left] = next_[right];
    if (has_next(left)) previous_[next_[left]] = left;
  }

 private:
  std::span<const double> mean(std::size_t slot) const {
    return {mean_.col(static_cast<Eigen::Index>(slot)).data(), d_};
  }

  std::size_t d_;
  std::vector<long long> number_;  // -1 once merged into the segment on its left
  std::vector<double> size_;
  std::vector<std::size_t> next_, previous_;
  Eigen::MatrixXd sum_, mean_;  // per slot: sum and mean of the segment's frames
  long long next_number_ = 0;
};

void check(const Eigen::MatrixXf& features, const AgglomerativeParams& params) {
  const Eigen::Index frames = features.cols();
  if (frames == 0) throw std::invalid_argument("agglomerative: no frames to segment");
  if (features.rows() == 0) throw std::invalid_argument("agglomerative: the frames have no features");
  if (params.n_segments < 1) throw std::invalid_argument("agglomerative: n_segments must be at least 1");
  if (params.n_segments > frames) {
    throw std::invalid_argument("agglomerative: " + std::to_string(params.n_segments) +
                                " segments asked of " + std::to_string(frames) +
                                " frames; there can be at most one segment per frame");
  }
  for (Eigen::Index t = 0; t < frames; ++t) {
    if (!features.col(t).allFinite()) {
      throw std::invalid_argument("agglomerative: frame " + std::to_string(t) +
                                  " has a feature that is not finite");
    }
  }
}

}  // namespace

double detail::ward_merge_cost(double n_a, std::span<const double> mean_a, double n_b,
                               std::span<const double> mean_b) {
  const double weight = (n_a * n_b) / (n_a + n_b);
  double squared = 0.0;
  for (std::size_t j = 0; j < mean_a.size(); ++j) {
    const double difference = mean_a[j] - mean_b[j];
    squared += difference * difference;
  }
  return squared * weight;
}

std::vector<int> agglomerative_boundaries(const Eigen::MatrixXf& features,
                                          const AgglomerativeParams& params) {
  check(features, params);
  const auto frames = static_cast<std::size_t>(features.cols());
  Segments segments(features);
  std::priority_queue<Merge, std::vector<Merge>, std::greater<>> queue;
  for (std::size_t s = 1; s < frames; ++s) queue.push(segments.candidate(s - 1, s));
  // Merges left stale by an earlier merge stay in the queue until they come
  // up, and are then skipped.
  for (std::size_t live = frames; live > static_cast<std::size_t>(params.n_segments); --live) {
    Merge best = queue.top();
    queue.pop();
    while (!segments.current(best)) {
      best = queue.top();
      queue.pop();
    }
    segments.merge(best.left, best.right);
    if (segments.has_previous(best.left))
      queue.push(segments.candidate(segments.previous(best.left), best.left));
    if (segments.has_next(best.left)) queue.push(segments.candidate(best.left, segments.next(best.left)));
  }
  std::vector<int> boundaries;
  for (std::size_t s = 0; s < frames; s = segments.next(s)) boundaries.push_back(static_cast<int>(s));
  return boundaries;
}

}  // namespace kestrun::dsp

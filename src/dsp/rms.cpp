#include "dsp/rms.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "dsp/float_stats.h"

namespace kestrun::dsp {

namespace {

void check(const RmsParams& params) {
  if (params.frame_length < 1) throw std::invalid_argument("rms: frame_length must be positive");
  if (params.hop_length < 1) throw std::invalid_argument("rms: hop_length must be positive");
}

// The root of the mean of one frame's squares. The division is made in
// double precision and rounded, like NumPy's division of a float32 sum by an
// integer count.
float root_mean(std::span<const float> squares) {
  const auto mean =
      static_cast<float>(static_cast<double>(pairwise_sum(squares)) / static_cast<double>(squares.size()));
  return std::sqrt(mean);
}

template <class Sample>
std::vector<float> frame_rms(std::span<const Sample> y, const RmsParams& params) {
  check(params);
  const auto frame_length = static_cast<std::size_t>(params.frame_length);
  const auto hop = static_cast<std::size_t>(params.hop_length);
  const std::size_t pad = params.center ? frame_length / 2 : 0;
  const std::size_t padded = y.size() + 2 * pad;
  if (padded < frame_length) return {};
  const std::size_t frames = 1 + (padded - frame_length) / hop;

  std::vector<float> out(frames);
  std::vector<float> squares(frame_length);
  for (std::size_t t = 0; t < frames; ++t) {
    // Padded index p holds y[p - pad] when that exists, zero otherwise.
    const auto start = static_cast<std::ptrdiff_t>(t * hop) - static_cast<std::ptrdiff_t>(pad);
    for (std::size_t k = 0; k < frame_length; ++k) {
      const std::ptrdiff_t i = start + static_cast<std::ptrdiff_t>(k);
      const float x = i >= 0 && i < static_cast<std::ptrdiff_t>(y.size())
                          ? static_cast<float>(y[static_cast<std::size_t>(i)])
                          : 0.0F;
      squares[k] = x * x;
    }
    out[t] = root_mean(squares);
  }
  return out;
}

}  // namespace

std::vector<float> rms(std::span<const float> y, const RmsParams& params) { return frame_rms(y, params); }

std::vector<float> rms(std::span<const double> y, const RmsParams& params) { return frame_rms(y, params); }

RunningRms::RunningRms(const RmsParams& params) {
  check(params);
  frame_length_ = static_cast<std::size_t>(params.frame_length);
  hop_ = static_cast<std::size_t>(params.hop_length);
  pad_ = params.center ? frame_length_ / 2 : 0;
  pending_.assign(pad_, 0.0F);
  squares_.resize(frame_length_);
}

void RunningRms::add(std::span<const float> samples) {
  // Samples are taken a frame's worth at a time so the pending ones never
  // grow much past a frame, however large the piece.
  while (!samples.empty()) {
    const std::size_t take = std::min(samples.size(), frame_length_);
    append(samples.first(take));
    samples = samples.subspan(take);
  }
}

void RunningRms::append(std::span<const float> padded) {
  // With a hop longer than the frame, the samples between frames are read by none.
  const std::size_t skipped = std::min(skip_, padded.size());
  skip_ -= skipped;
  pending_.insert(pending_.end(), padded.begin() + static_cast<std::ptrdiff_t>(skipped), padded.end());
  std::size_t start = 0;
  for (; start + frame_length_ <= pending_.size(); start += hop_) {
    for (std::size_t k = 0; k < frame_length_; ++k) squares_[k] = pending_[start + k] * pending_[start + k];
    out_.push_back(root_mean(squares_));
  }
  if (start > pending_.size()) skip_ = start - pending_.size();
  pending_.erase(pending_.begin(),
                 pending_.begin() + static_cast<std::ptrdiff_t>(std::min(start, pending_.size())));
}

std::vector<float> RunningRms::finish() {
  // The frames that reach into the end's padding.
  append(std::vector<float>(pad_, 0.0F));
  return std::move(out_);
}

}  // namespace kestrun::dsp

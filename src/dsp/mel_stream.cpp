#include "dsp/mel_stream.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "app/core/threads.h"

namespace kestrun::dsp {

namespace {

// Samples already used that are dropped from the front of the window at once:
// a move of the window's tail now and then, not one per piece.
constexpr std::size_t kDropAtLeast = std::size_t{1} << 16;

// At most this many samples wait for the thread (about 12 s at 22050 Hz)
// before push waits for it.
constexpr std::size_t kMostPending = std::size_t{1} << 18;

}  // namespace

std::size_t detail::first_needed_sample(std::size_t next_frame, std::size_t received,
                                        const StftParams& stft) {
  const std::size_t start = next_frame * static_cast<std::size_t>(stft.hop_length);
  const std::size_t pad = stft_padding(stft);
  return std::min(start > pad ? start - pad : 0, received);
}

MelStream::MelStream(double sample_rate, const StftParams& stft, const MelParams& mel,
                     std::optional<DbParams> decibels, PowerTap tap)
    : stft_(stft),
      filters_(detail::sparse_filters(mel_filter_bank(sample_rate, stft.n_fft, mel))),
      bands_(filters_.size()),
      decibels_(decibels),
      tap_(std::move(tap)),
      largest_db_(-std::numeric_limits<float>::infinity()) {
  if (tap_.every == 0) throw std::invalid_argument("MelStream: a power tap needs every >= 1");
  // Refuses what the spectrogram and the conversion would refuse.
  stft_frame_count(0, stft_);
  if (decibels_) power_to_db(Eigen::MatrixXf(), *decibels_);
  thread_ = start_thread([this] { run(); });
}

MelStream::~MelStream() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  arrived_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void MelStream::push(std::span<const float> samples) {
  if (samples.empty()) return;
  std::vector<float> piece(samples.begin(), samples.end());
  {
    std::unique_lock lock(mutex_);
    taken_.wait(lock, [this] { return pending_samples_ < kMostPending || !running_; });
    pending_samples_ += piece.size();
    pending_.push_back(std::move(piece));
  }
  arrived_.notify_one();
}

Eigen::MatrixXf MelStream::finish() {
  {
    const std::lock_guard lock(mutex_);
    complete_ = true;
  }
  arrived_.notify_one();
  thread_.join();
  if (failure_) std::rethrow_exception(failure_);
  frames_.conservativeResize(static_cast<Eigen::Index>(bands_), static_cast<Eigen::Index>(next_frame_));
  if (decibels_) detail::raise_to_db_floor(frames_, largest_db_, *decibels_);
  return std::move(frames_);
}

void MelStream::run() {
  try {
    work();
  } catch (...) {
    failure_ = std::current_exception();
  }
  // However the thread ends, a push waiting for room goes on.
  {
    const std::lock_guard lock(mutex_);
    running_ = false;
  }
  taken_.notify_all();
}

void MelStream::work() {
  while (true) {
    std::vector<std::vector<float>> pieces;
    bool complete = false;
    {
      std::unique_lock lock(mutex_);
      arrived_.wait(lock, [this] { return stopping_ || complete_ || !pending_.empty(); });
      if (stopping_) return;
      pieces.swap(pending_);
      pending_samples_ = 0;
      complete = complete_;
    }
    taken_.notify_all();
    for (const auto& piece : pieces) {
      window_.insert(window_.end(), piece.begin(), piece.end());
      received_ += piece.size();
    }
    if (complete) {
      compute_frames(stft_frame_count(received_, stft_));
      return;
    }
    // Frames whose last sample has arrived: t hop - pad + n_fft <= received.
    const auto hop = static_cast<std::size_t>(stft_.hop_length);
    const auto n_fft = static_cast<std::size_t>(stft_.n_fft);
    const std::size_t pad = stft_padding(stft_);
    if (received_ + pad >= n_fft) compute_frames((received_ + pad - n_fft) / hop + 1);
    // The samples before the next frame's first are no longer needed.
    const std::size_t needed = detail::first_needed_sample(next_frame_, received_, stft_);
    if (needed >= window_first_ + kDropAtLeast) {
      window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(needed - window_first_));
      window_first_ = needed;
    }
  }
}

void MelStream::compute_frames(std::size_t end) {
  if (end <= next_frame_) return;
  if (end > static_cast<std::size_t>(frames_.cols())) {
    const auto wider = std::max<Eigen::Index>(static_cast<Eigen::Index>(end), 2 * frames_.cols());
    frames_.conservativeResize(static_cast<Eigen::Index>(bands_), wider);
  }
  for_each_power_frame_of_window(
      window_, window_first_, stft_, next_frame_, end, [this](std::size_t t, std::span<const float> power) {
        float* frame = frames_.col(static_cast<Eigen::Index>(t)).data();
        detail::filter_spectrum(filters_, power.data(), frame);
        if (decibels_) {
          largest_db_ = std::max(largest_db_, detail::db_levels_in_place({frame, bands_}, *decibels_));
        }
        if (tap_.visit && t % tap_.every == 0) tap_.visit(t / tap_.every, power);
      });
  next_frame_ = end;
}

}  // namespace kestrun::dsp

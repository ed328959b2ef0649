#pragma once

// The mel power spectrogram of a signal that arrives in pieces, as samples do
// from a decoder: each frame is computed on a thread of its own as soon as
// its samples are in, so the work overlaps the arrival instead of following it.
// The frames can be taken to decibels on the way too.

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <Eigen/Core>

#include "dsp/mel.h"
#include "dsp/stft.h"

namespace kestrun::dsp {

namespace detail {

// The first sample a stream still needs when its next frame is `next_frame`
// and `received` samples have arrived: the next frame's first sample (0 for
// a frame that starts in the padding before the signal), or the end of what
// has arrived when that frame starts later still, as it can with a hop
// longer than the frame.
std::size_t first_needed_sample(std::size_t next_frame, std::size_t received, const StftParams& stft);

}  // namespace detail

// Power spectra a stream hands on as well: those of frames 0, every,
// 2 every, ..., each with its index among them (frame / every), in order, on
// the stream's thread, all before finish() returns. Another analysis whose
// frames are the stream's at a longer hop needs no transform of its own.
struct PowerTap {
  std::size_t every = 1;
  PowerFrameVisitor visit;  // none: no tap
};

class MelStream {
 public:
  // With `decibels`, finish() returns power_to_db of the spectrogram with
  // those parameters. Throws std::invalid_argument for parameters
  // mel_spectrogram or power_to_db refuses, or a tap with `every` 0.
  MelStream(double sample_rate, const StftParams& stft, const MelParams& mel,
            std::optional<DbParams> decibels = std::nullopt, PowerTap tap = {});
  // Stops the thread; frames not taken by finish() are dropped.
  ~MelStream();
  MelStream(const MelStream&) = delete;
  MelStream& operator=(const MelStream&) = delete;

  // The next samples of the signal, in order, from one thread at a time. They
  // are copied; the thread computes the frames they complete. When the thread
  // lags more than a few seconds of samples behind, push waits for it, so a
  // fast decoder cannot pile up a copy of the signal in the queue.
  void push(std::span<const float> samples);

  // The signal is complete: waits for the last frames and returns the mel
  // power spectrogram, n_mels x frames, the same as mel_spectrogram() of all
  // the samples pushed (in decibels: the same as power_to_db() of it).
  // Rethrows a failure of the thread. Call once.
  Eigen::MatrixXf finish();

 private:
  void run();
  void work();
  void compute_frames(std::size_t end);

  StftParams stft_;
  std::vector<detail::SparseFilter> filters_;
  std::size_t bands_;
  std::optional<DbParams> decibels_;
  PowerTap tap_;

  // Shared with the thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable taken_;  // the thread took the pending samples, or ended
  std::vector<std::vector<float>> pending_;
  std::size_t pending_samples_ = 0;
  bool complete_ = false;
  bool stopping_ = false;
  bool running_ = true;
  std::exception_ptr failure_;

  // The thread's own.
  std::vector<float> window_;     // the samples from window_first_ on
  std::size_t window_first_ = 0;  // sample index of window_[0]
  std::size_t received_ = 0;      // samples so far
  std::size_t next_frame_ = 0;    // the first frame not yet computed
  // The frames computed so far, in the first next_frame_ columns. The matrix
  // grows by whole multiples of its width; with the same rows its storage is
  // resized in place (a large block moves without a copy), so the finished
  // spectrogram needs no second matrix beside it.
  Eigen::MatrixXf frames_;
  float largest_db_;  // the largest level among them, with decibels_

  std::thread thread_;
};

}  // namespace kestrun::dsp

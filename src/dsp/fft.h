#pragma once

// Real-to-complex FFTs of a fixed size through FFTW, with plans made once per
// size and shared by all threads.

#include <complex>
#include <span>

namespace kestrun::dsp {

// One transform size with its own aligned buffers. Each object may be used by
// one thread at a time; plans come from a process-wide cache whose creation is
// serialised, because FFTW's planner is not thread-safe. Plans are made with
// FFTW_ESTIMATE, so the arithmetic (and every result) is the same on every run.
class RealFft {
 public:
  explicit RealFft(int size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  int size() const { return size_; }
  int bins() const { return size_ / 2 + 1; }
  // The buffer to fill with `size()` samples before `execute()`.
  std::span<double> input() { return {in_, static_cast<std::size_t>(size_)}; }
  // `bins()` coefficients, valid after `execute()`.
  std::span<const std::complex<double>> output() const {
    return {reinterpret_cast<const std::complex<double>*>(out_), static_cast<std::size_t>(bins())};
  }
  void execute();
  // Transforms `size()` samples read straight from `samples` (which must stay
  // untouched), or from a copy when their alignment does not suit the plan.
  void execute(const double* samples);

 private:
  int size_;
  double* in_;
  double (*out_)[2];
  void* plan_;
};

}  // namespace kestrun::dsp

#include "dsp/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace kestrun::dsp {

namespace {

// One plan per size for the life of the process, destroyed at exit. Plans are
// made on scratch buffers and executed on the caller's (equally aligned)
// buffers.
class PlanCache {
 public:
  ~PlanCache() {
    for (auto& [size, plan] : plans_) fftw_destroy_plan(plan);
  }

  fftw_plan get(int size) {
    std::lock_guard lock(mutex_);
    if (auto it = plans_.find(size); it != plans_.end()) return it->second;
    double* in = fftw_alloc_real(static_cast<std::size_t>(size));
    fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(size) / 2 + 1);
    fftw_plan plan = in && out ? fftw_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE) : nullptr;
    fftw_free(in);
    fftw_free(out);
    if (plan == nullptr) throw std::runtime_error("FFTW could not plan a transform");
    plans_.emplace(size, plan);
    return plan;
  }

 private:
  std::mutex mutex_;  // FFTW's planner is not thread-safe
  std::map<int, fftw_plan> plans_;
};

fftw_plan cached_plan(int size) {
  static PlanCache cache;
  return cache.get(size);
}

}  // namespace

RealFft::RealFft(int size) : size_(size), in_(nullptr), out_(nullptr), plan_(nullptr) {
  if (size < 2) throw std::invalid_argument("FFT size must be at least 2");
  plan_ = cached_plan(size);
  in_ = fftw_alloc_real(static_cast<std::size_t>(size));
  out_ = fftw_alloc_complex(static_cast<std::size_t>(bins()));
  if (in_ == nullptr || out_ == nullptr) {
    fftw_free(in_);
    fftw_free(out_);
    throw std::bad_alloc();
  }
}

RealFft::~RealFft() {
  fftw_free(in_);
  fftw_free(out_);
}

void RealFft::execute() { fftw_execute_dft_r2c(static_cast<fftw_plan>(plan_), in_, out_); }

void RealFft::execute(const double* samples) {
  // FFTW may run a plan on other arrays of the same SIMD alignment; an
  // out-of-place real transform leaves its input unchanged.
  if (fftw_alignment_of(const_cast<double*>(samples)) == fftw_alignment_of(in_)) {
    fftw_execute_dft_r2c(static_cast<fftw_plan>(plan_), const_cast<double*>(samples), out_);
  } else {
    std::copy(samples, samples + size_, in_);
    execute();
  }
}

}  // namespace kestrun::dsp

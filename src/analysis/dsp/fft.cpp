#include "analysis/dsp/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace kestrun::dsp {

namespace {

std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

// One plan per size for the life of the process. Plans are made on scratch
// buffers and executed on the caller's (equally aligned) buffers.
fftw_plan cached_plan(int size) {
  std::lock_guard lock(planner_mutex());
  static std::map<int, fftw_plan> plans;
  if (auto it = plans.find(size); it != plans.end()) return it->second;
  double* in = fftw_alloc_real(static_cast<std::size_t>(size));
  fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(size / 2 + 1));
  fftw_plan plan = fftw_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE);
  fftw_free(in);
  fftw_free(out);
  if (plan == nullptr) throw std::runtime_error("FFTW could not plan a transform");
  plans.emplace(size, plan);
  return plan;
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

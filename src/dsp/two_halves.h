#pragma once

// Work over n independent items, split into two fixed halves. The halves run
// on two threads when there is enough work and a second core, one after the
// other otherwise; since the split never changes, neither do the results.

#include <cstddef>
#include <exception>
#include <thread>

#include "app/core/threads.h"

namespace kestrun::dsp {

// Calls work(half, begin, end) as work(0, 0, n / 2) and work(1, n / 2, n);
// the second half may run on another thread when n >= min_parallel. A
// failure in either half is rethrown once both have ended.
template <class Work>
void run_in_two_halves(std::size_t n, std::size_t min_parallel, Work&& work) {
  const std::size_t half = n / 2;
  if (n < min_parallel || std::thread::hardware_concurrency() < 2) {
    work(0, std::size_t{0}, half);
    work(1, half, n);
    return;
  }
  std::exception_ptr second_failure;
  std::thread second = start_thread([&] {
    try {
      work(1, half, n);
    } catch (...) {
      second_failure = std::current_exception();
    }
  });
  std::exception_ptr first_failure;
  try {
    work(0, std::size_t{0}, half);
  } catch (...) {
    first_failure = std::current_exception();
  }
  second.join();
  if (first_failure) std::rethrow_exception(first_failure);
  if (second_failure) std::rethrow_exception(second_failure);
}

}  // namespace kestrun::dsp

/*
 * Keeps the process-wide handler for failures that escape threads, and spreads indexed work over
 * several threads. A mutex guards the handler slot, and handlers run outside that lock. The
 * parallel runner collects failures of the work itself and rethrows one on the calling thread.
 */
#include "app/core/threads.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/errors.h"

namespace kestrun {

namespace {

struct HandlerSlot {
  std::mutex mutex;
  ThreadErrorHandler handler = print_thread_error;
};

// Never destroyed: detached threads may still fail while the program exits.
HandlerSlot& handler_slot() {
  static auto* slot = new HandlerSlot();
  return *slot;
}

}  // namespace

ThreadErrorHandler set_thread_error_handler(ThreadErrorHandler handler) {
  // The slot therefore never holds an empty function, and handle_thread_error can call its copy
  // without a check.
  if (!handler) handler = print_thread_error;
  auto& slot = handler_slot();
  std::lock_guard lock(slot.mutex);
  std::swap(slot.handler, handler);
  return handler;
}

void handle_thread_error(std::exception_ptr error) noexcept {
  try {
    ThreadErrorHandler handler;
    {
      auto& slot = handler_slot();
      std::lock_guard lock(slot.mutex);
      // Copied so the call happens after unlocking; a handler may then install another one without
      // deadlock.
      handler = slot.handler;
    }
    handler(error);
  } catch (...) {
    // The handler of last resort has nowhere to report its own failure.
  }
}

void print_thread_error(std::exception_ptr error) noexcept {
  try {
    const std::string text = "Exception in thread:\n" + describe_exception(error).trace + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  } catch (...) {
    std::fputs("Exception in thread (its description failed)\n", stderr);
  }
}

void run_indexed_in_parallel(std::size_t count, std::size_t max_threads,
                             const std::function<void(std::size_t)>& work) {
  // One place per index, sized in advance: each index goes to one worker, so the writes need no
  // lock.
  std::vector<std::exception_ptr> failures(count);
  {
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
      for (std::size_t i = next++; i < count; i = next++) {
        try {
          work(i);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      }
    };
    std::vector<std::jthread> workers;
    // A limit of 0 counts as 1, and 3 items with a limit of 8 start 3 threads.
    const std::size_t thread_count = std::min(std::max<std::size_t>(max_threads, 1), count);
    workers.reserve(thread_count);
    for (std::size_t t = 0; t < thread_count; ++t) workers.emplace_back(guarded_thread_body(worker));
  }  // every worker has joined here
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace kestrun

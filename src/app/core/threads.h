#pragma once

// Every thread of the program starts through start_thread, so that a failure
// escaping a thread's function always reaches one process-wide handler instead
// of ending the program.

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace kestrun {

// Receives a failure that escaped the function of a thread started through
// start_thread, on that thread, after which the thread ends.
using ThreadErrorHandler = std::function<void(std::exception_ptr)>;

// Installs `handler` and returns the one in place before. The handler in place
// at start writes the failure's trace to standard error; the program goes on.
// An empty handler restores that one.
ThreadErrorHandler set_thread_error_handler(ThreadErrorHandler handler);

// Hands `error` to the current handler. Never throws: a failure of the
// handler itself is dropped.
void handle_thread_error(std::exception_ptr error) noexcept;

// The handler in place at start: "Exception in thread:" and the failure's
// trace on standard error.
void print_thread_error(std::exception_ptr error) noexcept;

// `body` wrapped so that a failure escaping it goes to the thread handler.
template <class Body>
auto guarded_thread_body(Body&& body) {
  return [body = std::forward<Body>(body)]() mutable noexcept {
    try {
      body();
    } catch (...) {
      handle_thread_error(std::current_exception());
    }
  };
}

// Starts a joinable thread that runs `body` through the thread handler.
template <class Body>
std::thread start_thread(Body&& body) {
  return std::thread(guarded_thread_body(std::forward<Body>(body)));
}

// Starts a thread that runs `body` through the thread handler and is never
// waited for: it does not keep the program alive.
template <class Body>
void start_detached_thread(Body&& body) {
  start_thread(std::forward<Body>(body)).detach();
}

// Calls work(i) for i = 0 .. count - 1 on at most `max_threads` threads
// (started through start_thread) and returns when every call has ended. A
// failure of one call does not stop the others; the failure of the lowest
// index is rethrown at the end.
void run_indexed_in_parallel(std::size_t count, std::size_t max_threads,
                             const std::function<void(std::size_t)>& work);

}  // namespace kestrun

#include "app/core/threads.h"

#include <cstdio>
#include <mutex>
#include <string>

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

}  // namespace kestrun

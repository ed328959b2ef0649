/*
 * Reports failures that nothing else caught as "crash" events and then passes them on to the
 * handlers that were there before. install_crash_hooks puts on_terminate and on_thread_error in
 * place and stores the handlers they replace in one mutex-guarded Hooks object, from which the
 * hooks read them back. Both hooks and handle_ui_callback_error go through report_crash, which
 * describes the failure, has crash_meta build the event's details and swallows anything thrown on
 * the way.
 */
#include "app/telemetry/crash_hooks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/core/private_paths.h"
#include "app/core/text_format.h"
#include "app/core/threads.h"
#include "app/telemetry/telemetry.h"
#include "app/telemetry/telemetry_detail.h"

namespace kestrun::telemetry {

namespace {

struct Hooks {
  std::mutex mutex;
  bool installed = false;
  std::terminate_handler previous_terminate = nullptr;
  ThreadErrorHandler previous_thread_handler;
};

// Never destroyed: the hooks may run while the program exits.
Hooks& hooks() {
  static auto* installed = new Hooks();
  return *installed;
}

FailureText describe(const std::exception_ptr& error) {
  FailureText failure = describe_exception(error);
  // std::terminate also runs without an exception, for instance when a joinable std::thread is
  // destroyed; the trace is rebuilt to match the new message.
  if (!error) {
    failure.message = "terminate called without an active exception";
    failure.trace = failure.kind + ": " + failure.message;
  }
  return failure;
}

[[noreturn]] void on_terminate() noexcept {
  static std::atomic_flag reported = ATOMIC_FLAG_INIT;
  // Only the first thread to get here reports and waits; a later one goes straight to the previous
  // handler.
  if (!reported.test_and_set()) {
    report_crash(std::current_exception(), std::nullopt);
    // The program ends next: give the event its time limit to arrive.
    wait_for_pending_events(kRequestTimeout);
  }
  std::terminate_handler previous = nullptr;
  {
    auto& state = hooks();
    std::lock_guard lock(state.mutex);
    previous = state.previous_terminate;
  }
  // Called with the mutex released, as this handler normally does not return. The abort below
  // covers one that does, or none at all.
  if (previous) previous();
  std::abort();
}

void on_thread_error(const std::exception_ptr& error) {
  report_crash(error, kBackgroundThreadContext);
  ThreadErrorHandler previous;
  {
    auto& state = hooks();
    std::lock_guard lock(state.mutex);
    previous = state.previous_thread_handler;
  }
  if (previous) previous(error);
}

}  // namespace

void install_crash_hooks() {
  auto& state = hooks();
  // Held until both previous handlers are stored, so a hook that fires in between waits instead of
  // finding them empty.
  std::lock_guard lock(state.mutex);
  // A second installation would store the hooks as their own predecessors, and they would call
  // themselves without end.
  if (state.installed) return;
  state.previous_terminate = std::set_terminate(on_terminate);
  state.previous_thread_handler = set_thread_error_handler(on_thread_error);
  state.installed = true;
}

bool crash_hooks_installed() {
  auto& state = hooks();
  std::lock_guard lock(state.mutex);
  return state.installed;
}

void report_crash(const std::exception_ptr& error, std::optional<std::string_view> context) noexcept {
  try {
    report_event("crash", detail::crash_meta(describe(error), context));
  } catch (...) {
    // A hook never fails on its own account.
  }
}

void handle_ui_callback_error(const std::exception_ptr& error) noexcept {
  try {
    // Without the hooks no event is sent, but the trace still goes to standard error.
    if (crash_hooks_installed()) report_crash(error, kUiCallbackContext);
    const std::string text = "Exception in user-interface callback:\n" + describe(error).trace + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Nothing more to do.
  }
}

namespace detail {

nlohmann::ordered_json crash_meta(const FailureText& failure, std::optional<std::string_view> context) {
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
  // Like the trace, the message names none of the user's folders.
  meta["message"] = utf8_prefix(without_private_paths(failure.message), 500);
  meta["exc_type"] = failure.kind;
  meta["stack"] = sanitize_stack(failure.trace);
  // The key is left out, not set to null, when there is no context.
  if (context) meta["context"] = std::string(*context);
  return meta;
}

}  // namespace detail

}  // namespace kestrun::telemetry

#pragma once

// Reporting of failures that nothing else catches. Three origins, told apart
// by the crash event's "context":
// - the main thread: a failure that ends the program through std::terminate
//   (no context); reported, then handed to the terminate handler in place
//   before, which writes it to standard error and aborts;
// - threads started through start_thread ("background_thread"); reported,
//   then handed to the thread handler in place before (by default it writes
//   the trace to standard error and the program goes on);
// - user-interface callbacks (kUiCallbackContext), through the window's
//   application object, which calls handle_ui_callback_error; reported, then
//   written to standard error, and the user interface keeps running.

#include <exception>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/errors.h"

namespace kestrun::telemetry {

inline constexpr std::string_view kBackgroundThreadContext = "background_thread";
inline constexpr std::string_view kUiCallbackContext = "ui_callback";

// Installs the terminate and thread hooks, once per process; init calls it.
void install_crash_hooks();
bool crash_hooks_installed();

// Reports "crash" for `error` with `context` (none for the main thread).
// Never throws.
void report_crash(std::exception_ptr error, std::optional<std::string_view> context) noexcept;

// For the application object's event dispatch (QApplication::notify): call it
// with the failure that escaped an event handler or timer callback. Reports
// "crash" with kUiCallbackContext when the hooks are installed, then writes
// the trace to standard error. Returns normally and never throws, so that the
// caller can go on dispatching events.
void handle_ui_callback_error(std::exception_ptr error) noexcept;

namespace detail {

// The crash event's meta: message (first 500 characters), exc_type, stack
// (cleaned), and context when given.
nlohmann::ordered_json crash_meta(const FailureText& failure, std::optional<std::string_view> context);

}  // namespace detail

}  // namespace kestrun::telemetry

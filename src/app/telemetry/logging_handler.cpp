/*
 * Turns error records of the diagnostic log into telemetry events. A record passes the thread's
 * re-entry flag, the level, the logger's name and the rate window, in that order, and then becomes
 * a JSON object handed to the report callback on the logging thread. The window's mutex is
 * released before that callback runs, so callbacks of several threads can overlap.
 */
#include "app/telemetry/logging_handler.h"

#include <exception>
#include <memory>

#include <spdlog/spdlog.h>

#include "app/core/errors.h"
#include "app/core/private_paths.h"
#include "app/core/text_format.h"
#include "app/telemetry/telemetry.h"
#include "app/telemetry/telemetry_detail.h"

namespace kestrun::telemetry {

namespace {

// Set while this thread forwards a record, so that a record written on the
// way (by a library, say) is not forwarded in turn.
thread_local bool forwarding = false;

std::string_view level_name(spdlog::level::level_enum level) {
  return level == spdlog::level::critical ? "CRITICAL" : "ERROR";
}

}  // namespace

TelemetryLoggingHandler::TelemetryLoggingHandler(Report report, Clock clock)
    : report_(report ? std::move(report)
                     : Report([](std::string_view event, const nlohmann::ordered_json& meta) {
                         report_event(event, meta);
                       })),
      clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)) {
  set_level(spdlog::level::err);
}

bool TelemetryLoggingHandler::admit() {
  std::lock_guard lock(window_mutex_);
  // Read under the lock, so that times enter the queue in order and the oldest stays in front.
  const auto now = clock_();
  while (!sent_.empty() && now - sent_.front() >= kLogRateWindow) sent_.pop_front();
  if (sent_.size() >= kLogRateLimitPerMin) return false;
  sent_.push_back(now);
  return true;
}

void TelemetryLoggingHandler::log(const spdlog::details::log_msg& msg) {
  if (forwarding || !should_log(msg.level)) return;
  forwarding = true;
  try {
    const std::string_view logger(msg.logger_name.data(), msg.logger_name.size());
    // The name is tested first: admit() counts what it lets through, so other loggers' records
    // must not use up the window.
    if (detail::forwards_logger(logger) && admit()) {
      nlohmann::ordered_json meta = nlohmann::ordered_json::object();
      meta["logger"] = utf8_prefix(logger, 64);
      meta["level"] = std::string(level_name(msg.level));
      meta["message"] =
          utf8_prefix(without_private_paths(std::string_view(msg.payload.data(), msg.payload.size())), 500);
      if (const auto error = std::current_exception()) {
        meta["stack"] = detail::sanitize_stack(describe_exception(error).trace);
      }
      report_(std::string_view("workflow_fail"), meta);
    }
  } catch (...) {
    // The log goes on without this record's event.
  }
  forwarding = false;
}

void install_logging_handler() {
  static std::once_flag once;
  // A throw leaves the flag unset, so a later call tries again. The logger's sink list has no lock
  // of its own, so this must run before other threads log.
  std::call_once(
      once, [] { spdlog::default_logger()->sinks().push_back(std::make_shared<TelemetryLoggingHandler>()); });
}

namespace detail {

bool forwards_logger(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower.starts_with("app") || lower.empty() || lower == "root" || lower == "kestrun";
}

}  // namespace detail

}  // namespace kestrun::telemetry

#pragma once

// Forwards error records of the diagnostic log as "workflow_fail" events, at
// most kLogRateLimitPerMin within any 60 seconds.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

#include <spdlog/sinks/sink.h>
#include <nlohmann/json.hpp>

namespace kestrun::telemetry {

inline constexpr std::size_t kLogRateLimitPerMin = 15;
inline constexpr std::chrono::seconds kLogRateWindow{60};

// A sink of level ERROR: it sees every record of level ERROR or CRITICAL that
// its logger writes. A record is forwarded when its logger's name, in lower
// case, begins with "app" or is that of the root or main program's logger
// ("", "root", "kestrun"), and when fewer than 15 records were forwarded in
// the last 60 seconds. The event's meta: logger (first 64 characters), level,
// message (cleaned of the user's folders, then its first 500 characters), and
// stack, the cleaned trace of the exception being handled when the record
// was written inside a catch block.
// Its own failures are ignored.
class TelemetryLoggingHandler final : public spdlog::sinks::sink {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Report = std::function<void(std::string_view event, const nlohmann::ordered_json& meta)>;

  // By default records go to report_event, timed by the steady clock.
  explicit TelemetryLoggingHandler(Report report = {}, Clock clock = {});

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  // Whether a record may be forwarded now; counts it when so.
  bool admit();

  Report report_;
  Clock clock_;
  std::mutex window_mutex_;
  std::deque<std::chrono::steady_clock::time_point> sent_;  // forwarded in the last 60 s
};

// Attaches one handler to the default logger, once per process.
void install_logging_handler();

namespace detail {

// Whether records of the logger named `name` are forwarded.
bool forwards_logger(std::string_view name);

}  // namespace detail

}  // namespace kestrun::telemetry

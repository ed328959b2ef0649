#pragma once

// Points the process-wide telemetry client at an in-process stand-in for the
// maker's service while the object lives: every request is recorded and
// answered here, nothing leaves the machine. Afterwards the client has no
// service again.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/telemetry/telemetry.h"
#include "app/telemetry/telemetry_detail.h"

namespace kestrun::test {

class TelemetryCapture {
 public:
  static constexpr const char* kDownloadPage = "https://example.invalid/download";

  // `latest_answer` is the body of every latest-version answer.
  explicit TelemetryCapture(std::string latest_answer = "{}") {
    telemetry::ServiceSettings service;
    service.origin = "https://telemetry.invalid";
    service.download_page = kDownloadPage;
    telemetry::detail::set_service_settings(service);
    telemetry::detail::set_transport(
        [state = state_, latest = std::move(latest_answer)](const telemetry::HttpRequest& request) {
          std::lock_guard lock(state->mutex);
          state->requests.push_back(request);
          return telemetry::HttpResponse{200, request.method == "GET" ? latest : std::string()};
        });
  }

  ~TelemetryCapture() {
    telemetry::wait_for_pending_events(std::chrono::seconds(10));
    telemetry::detail::set_transport({});
    telemetry::detail::set_service_settings({});
  }

  TelemetryCapture(const TelemetryCapture&) = delete;
  TelemetryCapture& operator=(const TelemetryCapture&) = delete;

  // The events posted so far (after the ones in flight have arrived).
  std::vector<nlohmann::ordered_json> events() {
    telemetry::wait_for_pending_events(std::chrono::seconds(10));
    std::lock_guard lock(state_->mutex);
    std::vector<nlohmann::ordered_json> posted;
    for (const auto& request : state_->requests) {
      if (request.method == "POST") posted.push_back(nlohmann::ordered_json::parse(request.body));
    }
    return posted;
  }

  std::vector<nlohmann::ordered_json> events_named(const std::string& name) {
    std::vector<nlohmann::ordered_json> named;
    for (auto& event : events()) {
      if (event["event"] == name) named.push_back(std::move(event));
    }
    return named;
  }

  int latest_version_queries() {
    std::lock_guard lock(state_->mutex);
    int count = 0;
    for (const auto& request : state_->requests) count += request.method == "GET" ? 1 : 0;
    return count;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<telemetry::HttpRequest> requests;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kestrun::test

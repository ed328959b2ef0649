// The process-wide client: its state, the event posting and the
// latest-version query.

#include "app/telemetry/telemetry.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include "app/core/app_folders.h"
#include "app/core/threads.h"
#include "app/telemetry/crash_hooks.h"
#include "app/telemetry/https_transport.h"
#include "app/telemetry/logging_handler.h"
#include "app/telemetry/telemetry_detail.h"

namespace kestrun::telemetry {

namespace {

// Events posted and not yet sent or given up. Shared with the posting
// threads, so that it outlives the client when they outlive main().
struct PendingEvents {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;

  void add() {
    std::lock_guard lock(mutex);
    ++count;
  }
  void remove() {
    std::lock_guard lock(mutex);
    if (--count == 0) done.notify_all();
  }
};

struct ClientState {
  std::mutex mutex;
  std::string product{kDefaultProduct};
  bool enabled = true;
  std::optional<ServiceSettings> service;  // read on first use
  Transport transport = https_exchange;
  std::shared_ptr<PendingEvents> pending = std::make_shared<PendingEvents>();
};

// Never destroyed: any thread may report until the very end of the process.
ClientState& state() {
  static auto* client = new ClientState();
  return *client;
}

// The state's service settings; its lock is held.
const ServiceSettings& service_locked(ClientState& client) {
  if (!client.service) client.service = read_service_settings(process_env(), app_data_dir());
  return *client.service;
}

struct Snapshot {
  std::string product;
  bool enabled = true;
  ServiceSettings service;
  Transport transport;
  std::shared_ptr<PendingEvents> pending;
};

Snapshot snapshot() {
  auto& client = state();
  std::lock_guard lock(client.mutex);
  return {client.product, client.enabled, service_locked(client), client.transport, client.pending};
}

bool is_success(long status) { return status >= 200 && status < 300; }

}  // namespace

ServiceSettings service_settings() {
  auto& client = state();
  std::lock_guard lock(client.mutex);
  return service_locked(client);
}

std::string current_product() {
  auto& client = state();
  std::lock_guard lock(client.mutex);
  return client.product;
}

bool is_enabled() {
  auto& client = state();
  std::lock_guard lock(client.mutex);
  return client.enabled;
}

void init(std::string_view product, bool enabled, bool install_hooks) noexcept {
  try {
    prepare_https();
  } catch (...) {
    // Requests will fail one by one; nothing else depends on them.
  }
  try {
    std::string refused;
    {
      auto& client = state();
      std::lock_guard lock(client.mutex);
      client.product = std::string(product);
      client.enabled = enabled;
      refused = service_locked(client).refused_origin;
    }
    if (!refused.empty()) {
      spdlog::warn("Telemetry origin \"{}\" ignored: only https:// origins are used", refused);
    }
  } catch (...) {
    // The client keeps its defaults.
  }
  try {
    if (install_hooks) install_crash_hooks();
  } catch (...) {
    // Failures then go to the handlers that were in place.
  }
  try {
    install_logging_handler();
  } catch (...) {
    // Error records are then not forwarded.
  }
}

void report_event(std::string_view event, const nlohmann::ordered_json& meta) noexcept {
  try {
    Snapshot client = snapshot();
    if (!client.enabled || client.service.origin.empty()) return;
    const detail::EventSource source{detail::device_id(detail::host_name()), client.product,
                                     std::string(kAppVersion), detail::platform_tag()};
    HttpRequest request = detail::event_request(client.service, detail::event_payload(source, event, meta));
    client.pending->add();
    try {
      start_detached_thread(
          [request = std::move(request), transport = client.transport, pending = client.pending] {
            try {
              transport(request);  // the answer and its status do not matter
            } catch (...) {
              // Unsent events are dropped: no retry, no queue.
            }
            pending->remove();
          });
    } catch (...) {
      client.pending->remove();
    }
  } catch (...) {
    // Reporting never affects the caller.
  }
}

bool wait_for_pending_events(std::chrono::milliseconds limit) noexcept {
  try {
    const auto pending = snapshot().pending;
    std::unique_lock lock(pending->mutex);
    return pending->done.wait_for(lock, limit, [&] { return pending->count == 0; });
  } catch (...) {
    return false;
  }
}

std::optional<UpdateCheckResult> check_latest_version(std::string_view product, std::string_view current,
                                                      std::chrono::milliseconds timeout) noexcept {
  try {
    const Snapshot client = snapshot();
    if (client.service.origin.empty()) return std::nullopt;
    HttpRequest request;
    request.method = "GET";
    request.url = client.service.latest_endpoint() + "?product=" +
                  detail::percent_encode(product.empty() ? std::string_view(client.product) : product);
    request.headers = {"User-Agent: " + detail::user_agent(current)};
    request.timeout = timeout;
    request.ca_bundle = client.service.ca_bundle;
    const HttpResponse response = client.transport(request);
    if (!is_success(response.status)) return std::nullopt;
    return detail::read_latest_version_answer(response.body, current, client.service.download_page);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<UpdateNotice> run_update_check(std::string_view product, std::string_view current) noexcept {
  try {
    const auto result = check_latest_version(product, current);
    if (!result || !result->is_newer) return std::nullopt;
    report_event("update_available", {{"latest", result->latest}, {"current", std::string(current)}});
    std::string url = result->url.empty() ? service_settings().download_page : result->url;
    return UpdateNotice{result->latest, std::move(url)};
  } catch (...) {
    return std::nullopt;
  }
}

bool start_update_check(std::function<void(const UpdateNotice&)> on_newer, std::string_view product,
                        std::string_view current) noexcept {
  try {
    start_detached_thread(
        [on_newer = std::move(on_newer), product = std::string(product), current = std::string(current)] {
          if (auto notice = run_update_check(product, current)) {
            try {
              on_newer(*notice);
            } catch (...) {
              // The banner is a courtesy; its failures are ignored.
            }
          }
        });
    return true;
  } catch (...) {
    return false;
  }
}

namespace detail {

void set_service_settings(ServiceSettings service) {
  auto& client = state();
  std::lock_guard lock(client.mutex);
  client.service = std::move(service);
}

void set_transport(Transport transport) {
  auto& client = state();
  std::lock_guard lock(client.mutex);
  client.transport = transport ? std::move(transport) : Transport(https_exchange);
}

}  // namespace detail

}  // namespace kestrun::telemetry

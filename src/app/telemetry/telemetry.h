#pragma once

// The telemetry client: anonymous usage and crash events sent to the maker's
// service, and the query for the latest published version. Everything here is
// best effort: no function reports a failure to its caller, and without a
// configured service origin nothing leaves the machine.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/version.h"

namespace kestrun::telemetry {

// Product tag of this edition, and the client's tag until init sets one.
inline constexpr std::string_view kProductFree = "kestrun-free";
inline constexpr std::string_view kDefaultProduct = "kestrun";

// Time limit of every request.
inline constexpr std::chrono::seconds kRequestTimeout{4};

// Where the maker's service is. The origin is compiled in from the build
// setting KESTRUN_TELEMETRY_ORIGIN (empty by default) and can be replaced by the
// environment variable of the same name; the download page likewise through
// KESTRUN_DOWNLOAD_PAGE, and the certificate bundle through KESTRUN_CA_BUNDLE.
struct ServiceSettings {
  std::string origin;               // "https://host[:port]" without a final "/"; empty: no service
  std::string download_page;        // fallback address for the update banner
  std::filesystem::path ca_bundle;  // PEM bundle shipped with the program
  std::string refused_origin;       // a configured origin that is not https://, ignored

  std::string event_endpoint() const { return origin + "/event"; }
  std::string latest_endpoint() const { return origin + "/latest-version"; }
};

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment.
EnvLookup process_env();

// The settings from the build's values and the environment. The bundle
// defaults to "certs/ca-bundle.pem" in the application's data folder.
ServiceSettings read_service_settings(const EnvLookup& env, const std::filesystem::path& data_dir);

// The settings the client uses (read once from this process's environment,
// unless replaced for tests).
ServiceSettings service_settings();

// Answer of the latest-version query.
struct UpdateCheckResult {
  bool is_newer = false;
  std::string latest;                // the version text the service reported
  std::string url;                   // where to get it; the download page when the answer has none
  std::optional<std::string> notes;  // release notes, when the answer has them
};

// Sets the product tag and the enabled flag, installs the crash hooks when
// asked and not installed yet, and attaches the telemetry logging handler to
// the default logger once per process (so set up the diagnostic log first).
// Call once at start-up, before other threads start. Never throws.
void init(std::string_view product, bool enabled, bool install_hooks = true) noexcept;

// The enabled flag stored in the preference file of `product`: on when the
// file is missing, unreadable or not a JSON object. Never throws.
bool load_opt_out(std::string_view product) noexcept;

// The preference file of `product` on this system (see detail::preference_file).
std::filesystem::path preference_file(std::string_view product);

std::string current_product();
bool is_enabled();

// When enabled and a service is configured, builds the event's payload and
// posts it on a new detached thread; returns at once. Callable from any
// thread; never throws. `meta` is sent when it is a non-empty object.
void report_event(std::string_view event,
                  const nlohmann::ordered_json& meta = nlohmann::ordered_json::object()) noexcept;

// Waits until every event posted so far has been sent or given up, for at
// most `limit`; true when none is left. The program never needs to call it
// (an event still in flight at exit is lost); a short-lived program such as
// the command line calls it before it exits so that its events arrive.
bool wait_for_pending_events(std::chrono::milliseconds limit) noexcept;

// The latest-version query; absent on any failure or without a service. It
// ignores the enabled flag and blocks for the length of the request, so it is
// called from a background thread. An empty `product` means the client's tag.
std::optional<UpdateCheckResult> check_latest_version(
    std::string_view product = {}, std::string_view current = kAppVersion,
    std::chrono::milliseconds timeout = kRequestTimeout) noexcept;

// What the update banner shows.
struct UpdateNotice {
  std::string latest;  // version text
  std::string url;     // the result's address, or the download page when it has none
};

// The update check of one run, on the calling thread: queries the latest
// version of `product`; when it is newer than `current`, reports
// "update_available" and returns the banner's notice. Absent otherwise, and on
// any failure. Blocks for the length of the request.
std::optional<UpdateNotice> run_update_check(std::string_view product = kProductFree,
                                             std::string_view current = kAppVersion) noexcept;

// Runs run_update_check on a new detached thread and hands a notice to
// `on_newer` on that thread (the window passes it on to its own thread).
// False when the thread could not be started. Never throws.
bool start_update_check(std::function<void(const UpdateNotice&)> on_newer,
                        std::string_view product = kProductFree,
                        std::string_view current = kAppVersion) noexcept;

}  // namespace kestrun::telemetry

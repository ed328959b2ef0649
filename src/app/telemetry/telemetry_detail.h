#pragma once

// The client's inner pieces, exposed for tests.

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/platform.h"
#include "app/telemetry/https_transport.h"
#include "app/telemetry/telemetry.h"

namespace kestrun::telemetry::detail {

// A version text as numbers: each "."-separated part contributes the number
// formed by its leading decimal digits, or 0 when it does not start with a
// digit. The numbers are kept as digit strings without leading zeros, so that
// parts of any length compare exactly.
struct ParsedVersion {
  std::vector<std::string> parts;

  // Part by part from the left; a list that is a prefix of the other is older.
  std::strong_ordering operator<=>(const ParsedVersion& other) const;
  bool operator==(const ParsedVersion& other) const = default;
};

ParsedVersion parse_version(std::string_view text);

// True when `latest` is a later version than `current`.
bool is_newer_version(std::string_view latest, std::string_view current);

// A trace with the folders of this run's songs and clips replaced by
// "<folder>" and home-folder paths by "<user>" (without_private_paths), then
// cut to its first 6000 characters.
std::string sanitize_stack(std::string_view text);

inline constexpr std::size_t kStackLimit = 6000;

// "Linux-6-x86_64": the system name ("Darwin" written "macOS", "?" when
// empty), the release up to its first ".", and the machine, the non-empty
// ones joined with "-" and cut to 32 characters.
std::string platform_tag(std::string_view system, std::string_view release, std::string_view machine);

// The same for this machine (uname).
std::string platform_tag();

// The node name, else the network host name, else "unknown".
std::string host_name();

// First 24 hex digits of the SHA-256 of the host name's UTF-8 bytes (bytes
// that are not valid UTF-8 are left out).
std::string device_id(std::string_view host);

struct EventSource {
  std::string device_id;
  std::string product;
  std::string version;
  std::string platform;
};

// The event's JSON object, members in the order the service expects:
// device_id, product, version, platform, event, and meta when `meta` is a
// non-empty object.
nlohmann::ordered_json event_payload(const EventSource& source, std::string_view event,
                                     const nlohmann::ordered_json& meta);

// The request that posts a payload.
HttpRequest event_request(const ServiceSettings& service, const nlohmann::ordered_json& payload);

// "Kestrun/{version}".
std::string user_agent(std::string_view version);

// Percent-encoding of a query value: letters, digits and "-._~" stay.
std::string percent_encode(std::string_view text);

// The result of a latest-version answer's body; absent when the body is not a
// UTF-8 JSON object or its "version" is missing, not text, or empty.
std::optional<UpdateCheckResult> read_latest_version_answer(std::string_view body, std::string_view current,
                                                            std::string_view download_page);

// "telemetry.json" in the per-user folder of `product` ("KestrunFree" when the
// tag ends with "free", else "Kestrun"): in %APPDATA% on Windows (the home
// folder when it is not set), in ~/Library/Application Support on macOS, and
// in $XDG_CONFIG_HOME (~/.config when it is not set or not absolute) on Linux.
std::filesystem::path preference_file(Platform platform, std::string_view product, const EnvLookup& env,
                                      const std::filesystem::path& home);

// The enabled flag of a preference file: the truth value of its member
// "enabled" (false, null, 0, "", [] and {} turn telemetry off, and so do the
// texts "false", "no", "off" and "0" in any case, blanks around them
// ignored); on when the member is missing or the file is missing, unreadable
// or not a JSON object.
bool read_enabled_flag(const std::filesystem::path& file);

// The origin as the client uses it: "https://..." without the final "/";
// nullopt for anything else (empty text included).
std::optional<std::string> https_origin(std::string_view text);

// For tests: replaces the service settings and the transport of the
// process-wide client (an empty transport restores the real one).
void set_service_settings(ServiceSettings service);
void set_transport(Transport transport);

}  // namespace kestrun::telemetry::detail

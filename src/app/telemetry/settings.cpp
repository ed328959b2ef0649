// Where the service is, and the user's preference file.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app/core/file_io.h"
#include "app/core/text_format.h"
#include "app/telemetry/telemetry_detail.h"

#ifndef KESTRUN_TELEMETRY_ORIGIN
#define KESTRUN_TELEMETRY_ORIGIN ""
#endif
#ifndef KESTRUN_DOWNLOAD_PAGE
#define KESTRUN_DOWNLOAD_PAGE ""
#endif
#ifndef KESTRUN_CA_BUNDLE
#define KESTRUN_CA_BUNDLE ""
#endif

namespace kestrun::telemetry {

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty still replaces the built-in text; only an unset one falls back
// to it.
std::string setting(const EnvLookup& env, const char* name, const char* built_in) {
  if (auto value = env(name)) return *value;
  return built_in;
}

bool truth_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return false;
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    // The parser stores non-negative integers as unsigned, so a plain 0 or 1 arrives here and only
    // negative ones take the case above.
    case nlohmann::json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
      return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string: {
      // A user who wrote "off" (or "false", "no", "0") meant it.
      const std::string word = ascii_lower(trim_ascii(value.get_ref<const std::string&>()));
      return !word.empty() && word != "false" && word != "no" && word != "off" && word != "0";
    }
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return !value.empty();
    default:
      return true;
  }
}

// An empty HOME counts as unset; the password database's entry for the real user ID is then used.
// The path is empty when neither gives a folder.
fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    // pw_dir points into the buffer, so the path must be built before the function returns and
    // frees it.
    return found->pw_dir;
  }
  return {};
}

}  // namespace

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
}

ServiceSettings read_service_settings(const EnvLookup& env, const fs::path& data_dir) {
  ServiceSettings service;
  const std::string origin = setting(env, "KESTRUN_TELEMETRY_ORIGIN", KESTRUN_TELEMETRY_ORIGIN);
  // An accepted origin is stored in its normal form. Refused text is kept as written for the
  // warning in init, while origin stays empty and so turns requests off; blank text means no
  // service and is not recorded as refused.
  if (auto accepted = detail::https_origin(origin)) {
    service.origin = *accepted;
  } else if (!trim_ascii(origin).empty()) {
    service.refused_origin = origin;
  }
  service.download_page =
      std::string(trim_ascii(setting(env, "KESTRUN_DOWNLOAD_PAGE", KESTRUN_DOWNLOAD_PAGE)));
  const std::string bundle = setting(env, "KESTRUN_CA_BUNDLE", KESTRUN_CA_BUNDLE);
  service.ca_bundle = bundle.empty() ? data_dir / "certs" / "ca-bundle.pem" : fs::path(bundle);
  return service;
}

fs::path preference_file(std::string_view product) {
  return detail::preference_file(current_platform(), product, process_env(), home_folder());
}

bool load_opt_out(std::string_view product) noexcept {
  try {
    // True means telemetry is on, and setup_logging hands the result to init as the enabled flag.
    return detail::read_enabled_flag(preference_file(product));
  } catch (...) {
    return true;
  }
}

namespace detail {

std::optional<std::string> https_origin(std::string_view text) {
  std::string_view origin = trim_ascii(text);
  if (ascii_lower(origin.substr(0, 8)) != "https://") return std::nullopt;
  while (origin.ends_with('/')) origin.remove_suffix(1);
  if (origin.size() <= 8) return std::nullopt;
  for (const char c : origin) {
    // Where char is signed, bytes from 0x80 up are negative and would be refused as control
    // characters; as unsigned they pass. "?" and "#" are refused because the appended "/event"
    // would land in the query or fragment.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || c == '?' || c == '#') return std::nullopt;
  }
  return "https://" + std::string(origin.substr(8));
}

fs::path preference_file(Platform platform, std::string_view product, const EnvLookup& env,
                         const fs::path& home) {
  const fs::path folder_name = product.ends_with("free") ? "KestrunFree" : "Kestrun";
  fs::path base;
  switch (platform) {
    case Platform::Windows: {
      const auto appdata = env("APPDATA");
      base = appdata ? fs::path(*appdata) : home;
      break;
    }
    case Platform::MacOS:
      base = home / "Library" / "Application Support";
      break;
    case Platform::Linux: {
      const auto config = env("XDG_CONFIG_HOME");
      base = config && fs::path(*config).is_absolute() ? fs::path(*config) : home / ".config";
      break;
    }
  }
  return base / folder_name / "telemetry.json";
}

bool read_enabled_flag(const fs::path& file) {
  // Only a regular file: a FIFO or a device at that path must not hold up
  // the start.
  constexpr std::size_t kMaxPreferenceBytes = 64U << 10U;
  const auto text = read_small_regular_file(file.string(), kMaxPreferenceBytes);
  if (!text) return true;
  // With exceptions off, malformed text gives a discarded value, which the next line treats like a
  // missing file.
  const auto preferences = nlohmann::json::parse(*text, nullptr, false);
  if (preferences.is_discarded() || !preferences.is_object()) return true;
  const auto enabled = preferences.find("enabled");
  // The end() test must come first, since only a found member may be read: {"enabled": null} gives
  // false, {} gives true.
  return enabled == preferences.end() || truth_value(*enabled);
}

}  // namespace detail

}  // namespace kestrun::telemetry

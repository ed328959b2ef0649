// What an event carries: the device id, the platform tag, the payload, and
// traces cleaned of the user's folders.

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "app/core/private_paths.h"
#include "app/core/text_format.h"
#include "app/telemetry/telemetry_detail.h"

namespace kestrun::telemetry::detail {

namespace {

// Length of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  // Plain char may be signed, so bytes from 0x80 up must become unsigned before they are compared.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  // Smallest code point that needs this many bytes; anything below it is an overlong form.
  unsigned min = 0;
  if (lead < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms, so
  // none of them can lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  // Strips the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for three
  // and 0x07 for four.
  unsigned code = lead & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // E2 82 AC builds up as 0x2, 0x82, 0x20AC, the euro sign.
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // E0 80 80 decodes to 0, below its minimum of 0x800, and is refused; F4 90 80 80 decodes to
  // 0x110000, past the last code point.
  return code >= min && code <= 0x10FFFF && !surrogate ? length : 0;
}

std::string valid_utf8_only(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence(text, at);
    if (length == 0) {
      // Drops one byte and tries again at the next, so a valid sequence behind a stray byte is
      // kept.
      ++at;
      continue;
    }
    kept.append(text.substr(at, length));
    at += length;
  }
  return kept;
}

}  // namespace

std::string sanitize_stack(std::string_view text) {
  // Paths are replaced before the cut; the other way round, a path cut in half at the limit might
  // no longer be recognised.
  return utf8_prefix(without_private_paths(text), kStackLimit);
}

std::string platform_tag(std::string_view system, std::string_view release, std::string_view machine) {
  std::string name = system.empty() ? "?" : system == "Darwin" ? "macOS" : std::string(system);
  // Without a dot, find returns npos and the whole release is kept.
  const std::string_view major = release.substr(0, release.find('.'));
  std::string tag;
  // "Linux", "6.8.0" and "x86_64" give "Linux-6-x86_64". Empty parts add no dash, so three empty
  // arguments give just "?".
  for (const std::string_view part : {std::string_view(name), major, machine}) {
    if (part.empty()) continue;
    if (!tag.empty()) tag += '-';
    tag += part;
  }
  return utf8_prefix(tag, 32);
}

std::string platform_tag() {
  struct utsname names {};
  if (::uname(&names) != 0) return platform_tag("", "", "");
  return platform_tag(names.sysname, names.release, names.machine);
}

std::string host_name() {
  struct utsname names {};
  if (::uname(&names) == 0 && names.nodename[0] != '\0') return names.nodename;
  std::array<char, HOST_NAME_MAX + 1> name{};
  // The last byte is held back and stays zero, because gethostname may leave a name it had to
  // shorten without a terminator.
  if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0') return name.data();
  return "unknown";
}

// The same host name always gives the same id: the first 12 bytes of its SHA-256 digest as 24
// hexadecimal digits. Invalid bytes are dropped before hashing.
std::string device_id(std::string_view host) {
  const std::string bytes = valid_utf8_only(host);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  std::string hex;
  for (unsigned int i = 0; i < size && hex.size() < 24; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex.substr(0, 24);
}

nlohmann::ordered_json event_payload(const EventSource& source, std::string_view event,
                                     const nlohmann::ordered_json& meta) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["device_id"] = source.device_id;
  payload["product"] = source.product;
  payload["version"] = source.version;
  payload["platform"] = source.platform;
  payload["event"] = std::string(event);
  // An empty meta, or one that is not a JSON object, leaves the key out.
  if (meta.is_object() && !meta.empty()) payload["meta"] = meta;
  return payload;
}

std::string user_agent(std::string_view version) { return fmt::format("Kestrun/{}", version); }

HttpRequest event_request(const ServiceSettings& service, const nlohmann::ordered_json& payload) {
  HttpRequest request;
  request.method = "POST";
  request.url = service.event_endpoint();
  request.headers = {"Content-Type: application/json", "User-Agent: " + user_agent(kAppVersion)};
  // Compact output on one line. Invalid UTF-8 in a string becomes U+FFFD, where the library's
  // default handler would throw and the event would be lost.
  request.body = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  request.timeout = kRequestTimeout;
  request.ca_bundle = service.ca_bundle;
  return request;
}

}  // namespace kestrun::telemetry::detail

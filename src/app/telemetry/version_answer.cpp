// Reading the latest-version answer and comparing version texts.

#include <fmt/format.h>

#include "app/telemetry/telemetry_detail.h"

namespace kestrun::telemetry::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_unreserved(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::strong_ordering compare_numbers(const std::string& a, const std::string& b) {
  // Digit strings without leading zeros: the longer is the larger.
  if (a.size() != b.size()) return a.size() <=> b.size();
  // At equal length the text order is the numeric order, so no conversion that could overflow is
  // needed.
  const int order = a.compare(b);
  return order < 0   ? std::strong_ordering::less
         : order > 0 ? std::strong_ordering::greater
                     : std::strong_ordering::equal;
}

// A member of the wrong type counts as missing, so callers need only one test.
std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::strong_ordering ParsedVersion::operator<=>(const ParsedVersion& other) const {
  const std::size_t common = std::min(parts.size(), other.parts.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = compare_numbers(parts[i], other.parts[i]); order != 0) return order;
  }
  // The shared parts are equal here, so the longer list is the later version: 1.2.0 counts as
  // newer than 1.2.
  return parts.size() <=> other.parts.size();
}

// Even an empty text gives one part, "0". The text "1.04-rc.x" gives "1", "4" and "0".
ParsedVersion parse_version(std::string_view text) {
  ParsedVersion version;
  for (std::size_t begin = 0;;) {
    const std::size_t end = std::min(text.find('.', begin), text.size());
    std::size_t digits_end = begin;
    while (digits_end < end && is_digit(text[digits_end])) ++digits_end;
    // Stops at the last digit at the latest, so "00" keeps one "0" instead of becoming empty.
    std::size_t first = begin;
    while (first + 1 < digits_end && text[first] == '0') ++first;
    version.parts.emplace_back(first < digits_end ? text.substr(first, digits_end - first) : "0");
    if (end == text.size()) break;
    begin = end + 1;
  }
  return version;
}

bool is_newer_version(std::string_view latest, std::string_view current) {
  return parse_version(latest) > parse_version(current);
}

std::string percent_encode(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    if (is_unreserved(c)) {
      encoded += c;
    } else {
      // The cast keeps bytes above 127 positive, so they too give two hex digits: a space becomes
      // %20 and the UTF-8 bytes of "é" become %C3%A9.
      encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return encoded;
}

std::optional<UpdateCheckResult> read_latest_version_answer(std::string_view body, std::string_view current,
                                                            std::string_view download_page) {
  // With exceptions turned off, malformed text yields a discarded value, which the next line turns
  // into an absent result.
  const auto answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
  const auto latest = text_member(answer, "version");
  if (!latest || latest->empty()) return std::nullopt;
  UpdateCheckResult result;
  result.is_newer = is_newer_version(*latest, current);
  result.latest = *latest;
  const auto url = text_member(answer, "url");
  result.url = url && !url->empty() ? *url : std::string(download_page);
  // Unlike the address, empty notes are kept as they are; only missing or non-text notes are
  // absent.
  result.notes = text_member(answer, "notes");
  return result;
}

}  // namespace kestrun::telemetry::detail

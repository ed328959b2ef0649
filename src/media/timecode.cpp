#include "media/timecode.h"

#include <cctype>
#include <cmath>
#include <string>

#include "app/core/numeric.h"
#include "app/core/text_format.h"
#include "media/process.h"

namespace kestrun {

namespace {

constexpr double kProbeTimeLimitS = 10.0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole decimal number with an optional sign, as Python's int() reads it.
std::optional<long long> parse_int_field(std::string_view text) {
  std::string_view value = trim_ascii(text);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (value.empty()) return std::nullopt;
  long long parsed = 0;
  for (char c : value) {
    if (!is_digit(c)) return std::nullopt;
    parsed = parsed * 10 + (c - '0');
  }
  return negative ? -parsed : parsed;
}

}  // namespace

bool matches_tc_re(std::string_view text) {
  if (text.size() != 11) return false;
  for (std::size_t i : {0, 1, 3, 4, 6, 7, 9, 10}) {
    if (!is_digit(text[i])) return false;
  }
  return text[2] == ':' && text[5] == ':' && (text[8] == ':' || text[8] == ';');
}

std::optional<std::string> get_clip_timecode(const std::string& path, const ToolLocator& tools) {
  try {
    ProcessOptions options;
    options.timeout_s = kProbeTimeLimitS;
    const ProcessResult result =
        run_process({tools("ffprobe"), "-v", "error", "-show_entries",
                     "format_tags=timecode:stream_tags=timecode", "-of",
                     "default=noprint_wrappers=1:nokey=1", path},
                    options);
    if (result.timed_out) return std::nullopt;
    std::string_view rest = result.out;
    while (!rest.empty()) {
      const auto newline = rest.find('\n');
      const std::string_view line = trim_ascii(rest.substr(0, newline));
      rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
      if (!line.empty() && matches_tc_re(line)) return std::string(line);
    }
  } catch (...) {
    // A missing tool or any other failure means no timecode.
  }
  return std::nullopt;
}

long long tc_to_frames(std::string_view tc_str, double fps) {
  if (tc_str.empty()) return 0;
  const bool drop_frame = tc_str.find(';') != std::string_view::npos;
  std::string text(tc_str);
  for (char& c : text) {
    if (c == ';') c = ':';
  }
  long long fields[4] = {0, 0, 0, 0};
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    if (start > text.size()) return 0;
    const auto end = text.find(':', start);
    const auto value = parse_int_field(std::string_view(text).substr(
        start, end == std::string::npos ? std::string::npos : end - start));
    if (!value) return 0;
    fields[i] = *value;
    start = end == std::string::npos ? text.size() + 1 : end + 1;
  }
  const auto [h, m, s, f] = fields;
  const long long nominal = round_half_even(fps);
  long long total = (h * 3600 + m * 60 + s) * nominal + f;
  const long long minutes = 60 * h + m;
  // Python's floor division, also for negative minutes.
  const long long tens = minutes >= 0 ? minutes / 10 : -((-minutes + 9) / 10);
  const long long dropped = minutes - tens;
  if (drop_frame && std::abs(fps - 29.97) < 0.1) {
    total -= 2 * dropped;
  } else if (drop_frame && std::abs(fps - 59.94) < 0.1) {
    total -= 4 * dropped;
  }
  return total;
}

}  // namespace kestrun

/*
 * Orders clips by shooting time and converts start timecodes to frame numbers. For sorting, each
 * clip is probed in parallel, the tags found are reduced to a key (creation time, else file date,
 * with the timecode as tie-breaker), and the keys then decide the order and the log lines. A probe
 * that fails or times out is no error: the clip falls back to its file date. The parsers work on
 * text alone, and the timecode functions for a single clip stand apart from the sort.
 */
#include "media/timecode.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/numeric.h"
#include "app/core/text_format.h"
#include "app/core/threads.h"
#include "media/process.h"
#include "media/stream_info.h"

namespace kestrun {

namespace {

// Comes on top of the silence and output limits of probe_options; a probe stopped by it counts as
// having found nothing.
constexpr double kProbeTimeLimitS = 10.0;

// A plain range test, independent of the locale and valid for negative char values, which
// std::isdigit does not accept.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole decimal number with an optional sign, as Python's int() reads it,
// up to nine digits' worth: a field beyond that is no timecode's, and would
// overflow the frame count.
std::optional<long long> parse_int_field(std::string_view text) {
  constexpr long long kMaxField = 999'999'999;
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
    // Checked after each digit, so parsed cannot overflow however long the text is. The limit is
    // on the value, not the length: leading zeros do not count.
    if (parsed > kMaxField) return std::nullopt;
  }
  return negative ? -parsed : parsed;
}

// Reads exactly `count` digits at text[pos], advancing pos.
std::optional<int> take_digits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // pos moves only when all digits were read; on failure it stays where it was.
  pos += count;
  return value;
}

// Leaves pos alone on a mismatch, so it serves both for required separators, where the caller
// checks the result, and for optional ones.
bool take_char(std::string_view text, std::size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

// A UTC offset after the time of day: "Z", "+HH:MM", "+HHMM" or "+HH" (or with
// "-"), in seconds east of UTC; the whole rest of the text must be the offset.
std::optional<int> parse_utc_offset(std::string_view text) {
  if (text == "Z") return 0;
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const int sign = text.front() == '-' ? -1 : 1;
  std::size_t pos = 1;
  const auto hours = take_digits(text, pos, 2);
  if (!hours) return std::nullopt;
  int minutes = 0;
  if (pos < text.size()) {
    // The colon is optional, hence the ignored result. "+05:30" and "+0530" both give 5 * 3600 +
    // 30 * 60 = 19800; "+05:" fails because digits must follow.
    take_char(text, pos, ':');
    const auto parsed = take_digits(text, pos, 2);
    if (!parsed) return std::nullopt;
    minutes = *parsed;
  }
  if (pos != text.size() || *hours > 23 || minutes > 59) return std::nullopt;
  return sign * (*hours * 3600 + minutes * 60);
}

// Reads the fields as UTC, whatever the machine's time zone. Both calls also normalise the fields
// in place, which is_real_date relies on.
std::time_t utc_calendar_to_time(std::tm* fields) {
#ifdef _WIN32
  return ::_mkgmtime(fields);
#else
  return ::timegm(fields);
#endif
}

// True when year, month and day name a real date (no 30 February).
bool is_real_date(int year, int month, int day) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = 12;
  // The conversion rolls an impossible date over to a real one: 30 February 2023 becomes 2 March,
  // so the fields no longer match. A month 13 or a day 0 is found the same way.
  std::tm normalised = fields;
  utc_calendar_to_time(&normalised);
  return normalised.tm_year == fields.tm_year && normalised.tm_mon == fields.tm_mon &&
         normalised.tm_mday == fields.tm_mday;
}

// The file's last-modification time in seconds since the Unix epoch.
std::optional<double> file_mtime_seconds(const std::string& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The epoch of file_clock is up to the library, so the time is converted to the system clock
  // before it is counted in seconds.
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  return std::chrono::duration<double>(since_epoch).count();
}

}  // namespace

bool matches_tc_re(std::string_view text) {
  // The length check comes first because the fixed positions below are read without any further
  // bounds check.
  if (text.size() != 11) return false;
  for (std::size_t i : {0, 1, 3, 4, 6, 7, 9, 10}) {
    if (!is_digit(text[i])) return false;
  }
  return text[2] == ':' && text[5] == ':' && (text[8] == ':' || text[8] == ';');
}

std::optional<std::string> get_clip_timecode(const std::string& path, const ToolLocator& tools) {
  try {
    const ProcessOptions options = probe_options(kProbeTimeLimitS);
    // nokey=1 makes ffprobe print bare values, which parse_timecode_output needs: a line such as
    // "TAG:timecode=..." would not match as a whole.
    const ProcessResult result = run_process(
        {tools("ffprobe"), "-v", "error", "-show_entries", "format_tags=timecode:stream_tags=timecode", "-of",
         "default=noprint_wrappers=1:nokey=1", path},
        options);
    // Output cut short by the time limit is dropped, not searched.
    if (!result.timed_out) return parse_timecode_output(result.out);
  } catch (...) {
    // A missing tool or any other failure means no timecode.
  }
  return std::nullopt;
}

std::optional<std::string> parse_timecode_output(std::string_view output) {
  for (std::string_view line : split_lines(output)) {
    line = trim_ascii(line);
    if (matches_tc_re(line)) return std::string(line);
  }
  return std::nullopt;
}

// Counts frames as if none were dropped, then takes off the numbers that drop-frame timecode
// skips: two (four at 59.94) at each minute, except every tenth. "00:01:00;02" at 29.97 gives 60 *
// 30 + 2 = 1802, less 2 for one minute, so 1800. "00:10:00;00" gives 18000 - 2 * (10 - 1) = 17982.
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
    const auto value = parse_int_field(
        std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!value) return 0;
    fields[i] = *value;
    // After the last field, start is put past the end, so a missing further field returns 0 at the
    // top of the loop. Text after the fourth separator is never looked at.
    start = end == std::string::npos ? text.size() + 1 : end + 1;
  }
  const auto [h, m, s, f] = fields;
  // Timecode counts in whole frames per second, so 29.97 becomes 30 and 23.976 becomes 24.
  const long long nominal = round_half_even(fps);
  long long total = (h * 3600 + m * 60 + s) * nominal + f;
  const long long minutes = 60 * h + m;
  // Python's floor division, also for negative minutes.
  const long long tens = minutes >= 0 ? minutes / 10 : -((-minutes + 9) / 10);
  const long long dropped = minutes - tens;
  // The margin takes in 30000/1001 and also an exact 30.0. At rates near neither value a semicolon
  // changes nothing.
  if (drop_frame && std::abs(fps - 29.97) < 0.1) {
    total -= 2 * dropped;
  } else if (drop_frame && std::abs(fps - 59.94) < 0.1) {
    total -= 4 * dropped;
  }
  return total;
}

// Unlike the probe in get_clip_timecode, this one keeps the keys, as parse_chrono_output needs
// them to tell the two tags apart.
std::vector<std::string> chrono_probe_command(const std::string& ffprobe, const std::string& path) {
  return {ffprobe,
          "-v",
          "error",
          "-show_entries",
          "format_tags=creation_time,timecode:stream_tags=creation_time,timecode",
          "-of",
          "default=noprint_wrappers=1",
          path};
}

ChronoFacts parse_chrono_output(std::string_view output) {
  ChronoFacts facts;
  for (const std::string_view line : split_lines(output)) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = ascii_lower(trim_ascii(line.substr(0, eq)));
    const std::string_view value = trim_ascii(line.substr(eq + 1));
    if (value.empty() || value == "N/A") continue;
    if (key.ends_with("creation_time")) {
      // The first value is kept even if it later proves unreadable as a date; chrono_key then goes
      // on to the file date.
      if (!facts.creation_time) facts.creation_time = std::string(value);
    } else if (key.ends_with("timecode") && matches_tc_re(value)) {
      if (!facts.timecode) facts.timecode = std::string(value);
    }
  }
  return facts;
}

// Moves pos through the text from part to part and gives up at the first one that does not fit.
// "2024-05-01T12:00:00+02:00" is first read as 12:00 UTC, 1714564800, and the offset of 7200 is
// then taken off, giving 1714557600.
std::optional<double> parse_iso8601(std::string_view text) {
  std::size_t pos = 0;
  const auto year = take_digits(text, pos, 4);
  if (!year || !take_char(text, pos, '-')) return std::nullopt;
  const auto month = take_digits(text, pos, 2);
  if (!month || !take_char(text, pos, '-')) return std::nullopt;
  const auto day = take_digits(text, pos, 2);
  if (!day || !is_real_date(*year, *month, *day)) return std::nullopt;

  // These values stand for a date without a time, which thus means local midnight. An offset
  // straight after the date is refused, since "T" or a blank must follow.
  int hour = 0;
  int minute = 0;
  int second = 0;
  double fraction = 0.0;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
    ++pos;
    const auto h = take_digits(text, pos, 2);
    if (!h || !take_char(text, pos, ':')) return std::nullopt;
    const auto m = take_digits(text, pos, 2);
    if (!m) return std::nullopt;
    hour = *h;
    minute = *m;
    if (take_char(text, pos, ':')) {
      const auto s = take_digits(text, pos, 2);
      if (!s) return std::nullopt;
      second = *s;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        double scale = 0.1;
        const std::size_t first_digit = pos;
        // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 + 5 * 0.01. A point or
        // comma with no digit after it rejects the text.
        for (; pos < text.size() && is_digit(text[pos]); ++pos, scale /= 10) {
          fraction += (text[pos] - '0') * scale;
        }
        if (pos == first_digit) return std::nullopt;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }

  std::tm fields{};
  fields.tm_year = *year - 1900;
  fields.tm_mon = *month - 1;
  fields.tm_mday = *day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;

  if (pos == text.size()) {
    // No offset: the wall-clock time of this machine's time zone.
    fields.tm_isdst = -1;
    // -1 is also the valid time one second before the epoch. Only errno tells it from a failure,
    // so errno must be cleared before the call.
    errno = 0;
    const std::time_t local = std::mktime(&fields);
    if (local == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return static_cast<double>(local) + fraction;
  }
  const auto offset = parse_utc_offset(text.substr(pos));
  if (!offset) return std::nullopt;
  const std::time_t utc = utc_calendar_to_time(&fields);
  // The offset counts seconds east of UTC, where clocks are ahead, so it is subtracted.
  return static_cast<double>(utc) - *offset + fraction;
}

double timecode_seconds_of_day(std::string_view tc) {
  // Reads two digits without checking them, which is why the text must have passed matches_tc_re.
  // "01:02:03:04" gives 3600 + 120 + 3 = 3723.
  const auto two = [&](std::size_t at) { return (tc[at] - '0') * 10 + (tc[at + 1] - '0'); };
  return two(0) * 3600.0 + two(3) * 60.0 + two(6);
}

std::pair<ChronoKey, std::string> chrono_key(const ChronoFacts& facts, const std::string& path) {
  ChronoKey key;
  // Set before the date source is chosen, so the tie-breaker is there whichever label is returned.
  if (facts.timecode) key.tie = timecode_seconds_of_day(*facts.timecode);
  if (facts.creation_time) {
    if (const auto when = parse_iso8601(*facts.creation_time)) {
      key.when = *when;
      return {key, "creation_time"};
    }
  }
  if (const auto mtime = file_mtime_seconds(path)) {
    key.when = *mtime;
    return {key, "mtime"};
  }
  // The time stays 0.0, the epoch itself, so such a clip sorts ahead of all clips dated after
  // 1970.
  return {key, "unknown"};
}

std::pair<ChronoKey, std::string> probe_chrono(const std::string& path, const ToolLocator& tools) {
  ChronoFacts facts;
  try {
    const ProcessOptions options = probe_options(kProbeTimeLimitS);
    const ProcessResult result = run_process(chrono_probe_command(tools("ffprobe"), path), options);
    if (!result.timed_out) facts = parse_chrono_output(result.out);
  } catch (...) {
    // A tool that cannot be started reads nothing; the file dates still count.
  }
  // After a failure or time-out facts is still empty, which sends chrono_key straight to the file
  // date.
  return chrono_key(facts, path);
}

std::string chrono_source_detail(const std::vector<std::string>& labels) {
  std::vector<std::pair<std::string, std::size_t>> counts;  // in order of first appearance
  for (const auto& label : labels) {
    const auto found =
        std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == label; });
    if (found == counts.end()) {
      counts.emplace_back(label, 1);
    } else {
      ++found->second;
    }
  }
  // The stable sort keeps equal counts in order of appearance. The labels mtime, creation_time,
  // creation_time give "2 from creation_time, 1 from mtime".
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string detail;
  for (const auto& [label, count] : counts) {
    if (!detail.empty()) detail += ", ";
    detail += std::to_string(count) + " from " + label;
  }
  return detail;
}

std::vector<ClipInfo> sort_clips_chronologically(const std::vector<ClipInfo>& clips_info, const LogSink& log,
                                                 const ToolLocator& tools) {
  // Sized in advance so that each parallel task assigns only its own element and the vector never
  // grows meanwhile; no lock is needed for it.
  std::vector<std::pair<ChronoKey, std::string>> probed(clips_info.size());
  run_indexed_in_parallel(clips_info.size(), media_probes_at_once(),
                          [&](std::size_t i) { probed[i] = probe_chrono(clips_info[i].path, tools); });
  return sort_clips_by_keys(clips_info, probed, log);
}

// Sorts indexes instead of the clips, so that keys and clips stay matched by position. `probed`
// must hold at least as many entries as `clips_info`, as it is read without a bounds check.
std::vector<ClipInfo> sort_clips_by_keys(const std::vector<ClipInfo>& clips_info,
                                         const std::vector<std::pair<ChronoKey, std::string>>& probed,
                                         const LogSink& log) {
  const std::size_t count = clips_info.size();
  std::vector<std::size_t> order(count);
  std::vector<std::string> labels;
  labels.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = i;
    labels.push_back(probed[i].second);
  }
  // Time decides first, then the timecode's time of day, then the path, which makes the order
  // repeatable for clips with equal dates. Clips equal in all three keep their input order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const ChronoKey& ka = probed[a].first;
    const ChronoKey& kb = probed[b].first;
    if (ka.when != kb.when) return ka.when < kb.when;
    if (ka.tie != kb.tie) return ka.tie < kb.tie;
    return clips_info[a].path < clips_info[b].path;
  });

  const auto emit = [&](const std::string& line) {
    if (log) {
      log(line);
    } else {
      std::cout << line << std::endl;
    }
  };
  emit("Chronological order: " + std::to_string(count) + " clips (" + chrono_source_detail(labels) + ")");
  // Both labels mean that no creation time could be read, whether or not a file date was found.
  const auto undated =
      static_cast<std::size_t>(std::count_if(labels.begin(), labels.end(), [](const std::string& label) {
        return label == "mtime" || label == "unknown";
      }));
  if (undated > 0) {
    emit("⚠ " + std::to_string(undated) +
         " clips have no shooting date: ordered by file date, they may end up out of place");
  }

  std::vector<ClipInfo> sorted;
  sorted.reserve(count);
  for (std::size_t i : order) sorted.push_back(clips_info[i]);
  return sorted;
}

}  // namespace kestrun

/*
 * Feeds arbitrary bytes to the program's parsers of outside text and checks properties of what
 * comes back, since random input has no expected answer to compare with. Each entry function views
 * the bytes as text, calls its parsers and passes their promises to require(), which aborts on the
 * first broken one. A refusal by a parser is a valid outcome and skips the checks that need a
 * value. Where a result can be worked out a second way, helpers here do so: frames back to a
 * timecode, and a written date to seconds since 1970. Nothing here keeps state between inputs.
 */
#include "fuzz/text_fuzz_targets.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/bars.h"
#include "app/core/numeric.h"
#include "app/core/text_format.h"
#include "app/telemetry/telemetry_detail.h"
#include "media/media_facts.h"
#include "media/stream_info.h"
#include "media/timecode.h"
#include "pipeline/timeline_rate.h"
#include "ui/drop_rules.h"

namespace kestrun::test {

namespace {

// Aborts with the promise that was broken and the input's text, so that the
// fuzzer keeps the input and its log says what went wrong.
void require(bool holds, std::string_view promise, std::string_view text) {
  if (holds) return;
  // Neither view need end in a null byte, so both are printed with an explicit length; the input
  // is cut at 400 bytes to keep the log short.
  std::fprintf(stderr, "broken promise: %.*s\ninput: \"%.*s\"\n", static_cast<int>(promise.size()),
               promise.data(), static_cast<int>(std::min<std::size_t>(text.size(), 400)), text.data());
  std::abort();
}

// The view shares the input's bytes, so it must not outlive them. It may hold any byte, including
// nulls and invalid UTF-8.
std::string_view text_of(FuzzInput input) {
  return {reinterpret_cast<const char*>(input.data()), input.size()};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks neither bounds nor digits: the caller must know that both characters exist and are
// digits. "07" gives 0 * 10 + 7 = 7.
int two_digits(std::string_view text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

// ---------------------------------------------------------------------------
// ffprobe's output

void check_video(const VideoInfo& info, std::string_view text) {
  // Only the working rate is held to a range; the native rate below may be any finite number above
  // zero.
  require(info.fps >= 10.0 && info.fps <= 120.0, "video rate within 10..120", text);
  require(std::isfinite(info.native_fps) && info.native_fps > 0.0, "native rate finite and positive", text);
  require(std::isfinite(info.duration_s) && info.duration_s >= 0.0, "video duration finite, not negative",
          text);
  require(info.total_frames >= 0 && info.native_total_frames >= 0, "frame counts not negative", text);
}

void check_audio(const AudioInfo& info, std::string_view text) {
  require(std::isfinite(info.duration_s) && info.duration_s >= 0.0, "audio duration finite, not negative",
          text);
}

// A timecode the probes found converts to a time of day and to frames at any
// clip rate without running below zero.
void check_found_timecode(const std::string& tc, std::string_view text) {
  require(matches_tc_re(tc), "found timecode is a timecode", text);
  const double seconds = timecode_seconds_of_day(tc);
  // The fields are bounded by their two digits, not by the clock: 99:99:99 is allowed and gives
  // 362439 seconds.
  require(seconds >= 0.0 && seconds <= 99 * 3600.0 + 99 * 60.0 + 99.0, "time of day within two-digit fields",
          text);
  for (const double fps : {23.976, 25.0, 29.97, 59.94, 240.0}) {
    require(tc_to_frames(tc, fps) >= 0, "timecode frames not negative", text);
  }
}

void check_tags(const ChronoFacts& facts, std::string_view text) {
  if (facts.creation_time) {
    const std::string& when = *facts.creation_time;
    require(!when.empty() && when != "N/A" && trim_ascii(when) == when,
            "creation time non-empty, not N/A, without surrounding blanks", text);
    // A creation time that does not parse as a date is no broken promise; only an accepted one
    // must be finite.
    if (const auto seconds = parse_iso8601(when)) {
      require(std::isfinite(*seconds), "creation time finite", text);
    }
  }
  if (facts.timecode) check_found_timecode(*facts.timecode, text);
}

// ---------------------------------------------------------------------------
// Timecodes

constexpr double kClipRates[] = {23.976, 24.0, 25.0, 29.97, 30.0,  50.0,
                                 59.94,  60.0, 10.0, 120.0, 240.0, 12.5};

// Frames from 00:00:00:00 back to a timecode at a whole nominal rate; with a
// drop count, the frame labels that drop-frame counting skips (`drop` of
// them at the start of every minute but each tenth) are skipped.
std::string frames_to_timecode(long long frames, long long nominal, long long drop, char separator) {
  // At nominal 30 with drop 2, ten minutes hold 18000 - 18 = 17982 frames and a dropping minute
  // 1800 - 2 = 1798. The first minute of each ten skips nothing, hence the subtraction of drop
  // before dividing. Frame 1799 gains nothing and reads 00:00:59;29; frame 1800 gains 2 * (1798 /
  // 1798) = 2, becomes 1802 and reads 00:01:00;02. Frame 17982 gains 18 and reads 00:10:00;00.
  if (drop > 0) {
    const long long per_ten_minutes = 600 * nominal - 9 * drop;
    const long long per_minute = 60 * nominal - drop;
    const long long tens = frames / per_ten_minutes;
    const long long rest = frames % per_ten_minutes;
    frames += 9 * drop * tens + (rest > drop ? drop * ((rest - drop) / per_minute) : 0);
  }
  const long long ff = frames % nominal;
  const long long total_s = frames / nominal;
  // Hours are not wrapped at 24, so that a label such as 99:00:00:00 can come back unchanged.
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", total_s / 3600, total_s / 60 % 60, total_s % 60, separator,
                     ff);
}

// ---------------------------------------------------------------------------
// ISO dates

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil), independent of the C library's calendar.
long long days_from_civil(long long y, long long m, long long d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: January of year 0
  // becomes year -1 and falls in era -1.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the year becomes 1969, era 4, year 369 of
  // it, day 306 from March: 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The month indexes the table, so it must be within 1..12 before the call.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The offset east of UTC in seconds written after the time, if the text ends
// with one ("Z", "+HH", "+HHMM", "+HH:MM").
std::optional<int> written_offset(std::string_view text) {
  if (text.ends_with('Z')) return 0;
  const auto sign_at = text.find_last_of("+-");
  // A sign before position 10 is a hyphen of the date itself: in "2024-05-01T10:00:00" the last
  // one is at 7, so no offset is written.
  if (sign_at == std::string_view::npos || sign_at < 10) return std::nullopt;
  const std::string_view offset = text.substr(sign_at + 1);
  const int hours = two_digits(offset, 0);
  // Taking the last two characters reads "+0530" and "+05:30" alike; "+05" has no minutes.
  const int minutes = offset.size() > 2 ? two_digits(offset, offset.size() - 2) : 0;
  return (text[sign_at] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

}  // namespace

void fuzz_ffprobe_output(FuzzInput input) {
  const std::string_view text = text_of(input);
  const MediaFacts facts = parse_media_facts(text);
  check_video(facts.video, text);
  check_audio(facts.audio, text);
  check_tags(facts.tags, text);
  // The length of a sound-only file must not turn up as the length of a video.
  if (!facts.has_video_stream) {
    require(facts.video.duration_s == 0.0 && facts.video.total_frames == 0, "no video stream, no video facts",
            text);
  }

  // The single-purpose parsers get the same text and owe the same promises, whatever the combined
  // parser made of it.
  check_video(parse_video_info(text), text);
  check_audio(parse_audio_info(text), text);
  check_tags(parse_chrono_output(text), text);
  if (const auto tc = parse_timecode_output(text)) check_found_timecode(*tc, text);
}

void fuzz_timecode(FuzzInput input) {
  if (input.empty()) return;
  // The remainder keeps every byte value usable: 13 % 12 = 1 chooses 24.0. Reordering or resizing
  // the table changes the rate that existing seeds select.
  const double fps = kClipRates[input[0] % std::size(kClipRates)];
  const std::string_view text = text_of(input.subspan(1));
  // Any text, as the export step would pass it: no crash, no overflow.
  static_cast<void>(tc_to_frames(text, fps));
  if (!matches_tc_re(text)) return;

  check_found_timecode(std::string(text), text);
  const long long frames = tc_to_frames(text, fps);
  const int mm = two_digits(text, 3);
  const int ss = two_digits(text, 6);
  const int ff = two_digits(text, 9);
  // The round trip works only if this whole rate is the one tc_to_frames counts with; 12.5 lies
  // half way between two, so the tie rule matters too.
  const long long nominal = round_half_even(fps);
  // The tolerance also takes in 30.0 and 60.0, so a ';' means drop-frame counting there as well.
  // The nominal rates 30 and 60 then give 2 and 4 skipped labels.
  const bool drop_rate = std::abs(fps - 29.97) < 0.1 || std::abs(fps - 59.94) < 0.1;
  const long long drop = text[8] == ';' && drop_rate ? nominal / 15 : 0;
  // A label that names a frame: fields within their ranges, and in drop-frame
  // counting not one of the labels skipped at the start of a minute.
  const bool names_a_frame =
      mm < 60 && ss < 60 && ff < nominal && !(drop > 0 && ss == 0 && mm % 10 != 0 && ff < drop);
  // Other labels cannot come back as written: 00:00:60:00 would return as 00:01:00:00, and
  // 00:01:00;00 at 29.97 is a skipped label.
  if (!names_a_frame) return;
  require(frames_to_timecode(frames, nominal, drop, text[8]) == text, "timecode re-formats to itself", text);
}

void fuzz_iso_date(FuzzInput input) {
  const std::string_view text = text_of(input);
  const auto seconds = parse_iso8601(text);
  if (!seconds) return;
  require(std::isfinite(*seconds), "date finite", text);
  // Accepted texts start with a real date "YYYY-MM-DD".
  require(text.size() >= 10 && std::all_of(text.begin(), text.begin() + 4, is_digit) && text[4] == '-' &&
              text[7] == '-',
          "date starts YYYY-MM-DD", text);
  const int year = std::stoi(std::string(text.substr(0, 4)));
  const int month = two_digits(text, 5);
  const int day = two_digits(text, 8);
  // The month is tested first, since days_in_month() must not be called with one outside 1..12.
  require(month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month), "a real date", text);
  long long expected = days_from_civil(year, month, day) * 86400;
  if (text.size() > 10) {
    const int hour = two_digits(text, 11);
    const int minute = two_digits(text, 14);
    // Seconds are optional: in "2024-05-01T10:00+02:00" position 16 holds the sign, so they count
    // as zero.
    const int second = text.size() > 16 && text[16] == ':' ? two_digits(text, 17) : 0;
    require(hour <= 23 && minute <= 59 && second <= 59, "a real time of day", text);
    expected += hour * 3600 + minute * 60 + second;
  }
  if (const auto offset = written_offset(text)) {
    // The fraction of a second adds less than one second (or rounds up to it).
    const double after = *seconds - static_cast<double>(expected - *offset);
    require(after >= 0.0 && after < 1.0 + 1e-6, "UTC time of the written fields and offset", text);
  } else {
    // Local time: within a day of the same fields read as UTC.
    require(std::abs(*seconds - static_cast<double>(expected)) <= 86400.0 + 1.0, "local time near UTC", text);
  }
}

void fuzz_drop_paths(FuzzInput input) {
  const std::string_view text = text_of(input);
  const auto paths = parse_dnd_paths(text);
  std::size_t total = 0;
  for (const auto& path : paths) {
    require(path.find_first_of("{}") == std::string::npos, "no braces in a dropped path", text);
    // Without an opening brace nothing can group words, so each blank has to separate two paths.
    if (text.find('{') == std::string_view::npos) {
      require(path.find(' ') == std::string::npos, "blanks only inside braces", text);
    }
    total += path.size();
    static_cast<void>(file_name_of(path));
  }
  // Catches a parser that repeats or invents text.
  require(total <= text.size(), "paths no longer than the payload", text);

  DropPayload as_list;
  for (const auto line : split_lines(text)) as_list.paths.emplace_back(line);
  // Entries of the list may be left out, but none may be added.
  require(dropped_paths(as_list).size() <= as_list.paths.size(), "no more paths than the list", text);

  // Nothing on disk: the drop is read by names alone.
  const FolderAccess no_folders{[](const std::string&) { return false; },
                                [](const std::string&) { return std::vector<std::string>{}; },
                                [](const std::string&) { return std::vector<std::string>{}; }};
  const ClipsChoice choice = choose_clips(paths, no_folders);
  require(choice.kind != ClipsChoice::Kind::folder, "no folder without folders", text);
  require(std::is_sorted(choice.files.begin(), choice.files.end()), "clips sorted", text);
  if (const auto song = first_song(paths)) {
    require(std::find(paths.begin(), paths.end(), *song) != paths.end(), "song is a dropped path", text);
  }
}

void fuzz_version(FuzzInput input) {
  using namespace telemetry::detail;
  const std::string_view text = text_of(input);
  const auto newline = text.find('\n');
  const std::string_view first = text.substr(0, newline);
  // A line feed at the very end is fine: substr at the text's length gives an empty view rather
  // than throwing.
  const std::string_view second = newline == std::string_view::npos ? "" : text.substr(newline + 1);

  for (const std::string_view version : {first, second}) {
    const ParsedVersion parsed = parse_version(version);
    const auto dots = static_cast<std::size_t>(std::count(version.begin(), version.end(), '.'));
    // Empty parts count too: "1..2" has two dots and must give three parts, and an empty text
    // gives one.
    require(parsed.parts.size() == dots + 1, "one number per dot-separated part", text);
    for (const auto& part : parsed.parts) {
      require(!part.empty() && std::all_of(part.begin(), part.end(), is_digit) &&
                  (part.size() == 1 || part.front() != '0'),
              "parts are numbers without leading zeros", text);
    }
    require(!is_newer_version(version, version), "a version is not newer than itself", text);
  }
  require(!(is_newer_version(first, second) && is_newer_version(second, first)), "newer one way only", text);
  // Versions that differ must be newer in exactly one direction; comparing the two answers with !=
  // expresses that.
  require((parse_version(first) <=> parse_version(second)) == 0 ||
              is_newer_version(first, second) != is_newer_version(second, first),
          "ordering total", text);

  const std::string_view page = "https://download.invalid/kestrun";
  if (const auto answer = read_latest_version_answer(second, first, page)) {
    require(!answer->latest.empty() && !answer->url.empty(), "an answer names a version and an address",
            text);
    // Recomputed from the version the answer reports, not from the raw body, so the flag and the
    // version shown cannot disagree.
    require(answer->is_newer == is_newer_version(answer->latest, first), "answer compared with current",
            text);
  }
  if (const auto origin = https_origin(first)) {
    require(origin->starts_with("https://") && origin->size() > 8 && !origin->ends_with('/'),
            "origin is https:// without a final slash", text);
  }
}

void fuzz_numbers(FuzzInput input) {
  const std::string_view text = text_of(input);
  if (const auto value = parse_real(text)) {
    if (std::isfinite(*value)) {
      // What the program writes reads back as the same number.
      const auto again = parse_real(repr_real(*value));
      // Bits are compared because == would accept 0.0 for -0.0.
      require(again && std::bit_cast<std::uint64_t>(*again) == std::bit_cast<std::uint64_t>(*value),
              "number re-formats to itself", text);
    }
    const auto padded = parse_real(" \t" + std::string(text) + "\n");
    // NaN never equals itself, so two NaN results are accepted as the same explicitly.
    require(padded && (*padded == *value || (std::isnan(*padded) && std::isnan(*value))),
            "blanks around a number do not count", text);
  }
  static_cast<void>(parse_frame_rate(text));

  const std::string menu_value(text);
  std::vector<double> beats;
  // Twenty beats half a second apart, from 0.0 to 9.5 s, so the first bar is expected at exactly
  // 0.0.
  for (int i = 0; i < 20; ++i) beats.push_back(0.5 * i);
  // Menu text becomes a choice at the edge; only a choice reaches the job.
  if (const auto signature = parse_time_signature(menu_value)) {
    const auto bars = bar_times_from(beats, beats_per_bar(*signature));
    require(!bars.empty() && bars.size() <= beats.size() && bars.front() == 0.0, "bars start at beats", text);
  }
  if (const auto rate = parse_timeline_rate(menu_value)) {
    // Follows the menu text through to the rate itself: whatever parse_timeline_rate() accepts
    // must also give a usable number and a log line.
    const auto choice = choose_timeline_fps({ClipInfo{"clip.mp4", 250, 25.0}}, *rate);
    require(std::isfinite(choice.fps) && choice.fps > 0.0 && !choice.log_line.empty(),
            "timeline rate finite and positive", text);
  }
}

}  // namespace kestrun::test

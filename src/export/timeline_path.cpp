/*
 * Picks the file name a song's timeline is written under, so that writing it cannot replace
 * another song's timeline or an unrelated file. choose_timeline_path() walks the numbered names in
 * order and asks timeline_made_from() about each regular file it meets. That reads the file,
 * collects the media URLs of its Audio tracks as paths and compares each with the song. Whatever
 * cannot be read or parsed yields no match, so the doubtful file is kept and the next name is
 * tried.
 */
#include "export/timeline_path.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/core/errors.h"
#include "app/core/file_io.h"
#include "app/core/system_access.h"
#include "export/output_name.h"

namespace kestrun {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Larger than any timeline this program writes (a three-hour song cut on
// every beat stays far below it); a larger file is not read.
constexpr std::uintmax_t kMaxTimelineBytes = 256ULL << 20;

// Numbered names tried after the plain one.
constexpr int kMaxTimelineNumber = 9999;

// Returns -1 for a character that is no hex digit, which path_of_file_url() uses to tell an escape
// from a plain "%".
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The target URL of a clip's active media reference (or of its only one, in
// the older clip form).
std::optional<std::string> clip_target_url(const json& clip) {
  const json* reference = nullptr;
  // Once "media_references" is an object, the older "media_reference" is not consulted, even when
  // the active key is absent or names no entry.
  if (const auto refs = clip.find("media_references"); refs != clip.end() && refs->is_object()) {
    const auto key = clip.find("active_media_reference_key");
    if (key != clip.end() && key->is_string()) {
      if (const auto active = refs->find(key->get<std::string>()); active != refs->end())
        reference = &*active;
    }
  } else if (const auto ref = clip.find("media_reference"); ref != clip.end()) {
    reference = &*ref;
  }
  if (reference == nullptr || !reference->is_object()) return std::nullopt;
  const auto url = reference->find("target_url");
  if (url == reference->end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

// The returned pointer refers into `object`, so it is valid only while that JSON value lives
// unchanged.
const json* array_at(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_array() ? &*found : nullptr;
}

bool is_audio_track(const json& track) {
  if (!track.is_object()) return false;
  const auto kind = track.find("kind");
  return kind != track.end() && kind->is_string() && kind->get<std::string>() == "Audio";
}

std::optional<std::string> read_small_file(const std::string& path) {
  std::error_code ec;
  // Checked before opening, since opening a FIFO could block; a link to a regular file passes.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxTimelineBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The comparison by spelling comes first because it needs no file on disk, so a song that has
// since been moved still matches. Only then is the file system asked, which finds links; an error
// there means "not the same".
bool same_path(const std::string& a, const std::string& b) {
  if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal()) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

namespace detail {

std::optional<std::string> path_of_file_url(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  std::string path;
  for (std::size_t i = 0; i < url.size(); ++i) {
    // Both digits must be present and valid, otherwise the "%" is copied as it stands: "100%"
    // stays "100%".
    if (url[i] == '%' && i + 2 < url.size() && hex_digit(url[i + 1]) >= 0 && hex_digit(url[i + 2]) >= 0) {
      // "%20" gives 2 * 16 + 0 = 32, a space. Each escape yields one byte, so a UTF-8 character
      // such as "%C3%A9" is rebuilt from two of them.
      path += static_cast<char>(hex_digit(url[i + 1]) * 16 + hex_digit(url[i + 2]));
      i += 2;
    } else {
      path += url[i];
    }
  }
  // "/C:/media/a.mp4" is the drive-letter path "C:/media/a.mp4".
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
  return path;
}

std::vector<std::string> audio_media_paths(std::string_view otio_text) {
  // Markers and metadata play no part here and are the bulk of a long
  // timeline: they are dropped while it is read.
  const json::parser_callback_t skip_bulk = [](int /*depth*/, json::parse_event_t event, json& parsed) {
    // Returning false for a key event makes the parser discard that key together with its value.
    return !(event == json::parse_event_t::key && parsed.is_string() &&
             (parsed == "markers" || parsed == "metadata" || parsed == "effects"));
  };
  // Without exceptions, malformed text gives a discarded value, which the is_object() test below
  // turns into an empty list.
  const json timeline = json::parse(otio_text, skip_bulk, /*allow_exceptions=*/false);
  std::vector<std::string> paths;
  if (!timeline.is_object()) return paths;
  const auto stack = timeline.find("tracks");
  if (stack == timeline.end()) return paths;
  const json* tracks = array_at(*stack, "children");
  if (tracks == nullptr) return paths;
  for (const json& track : *tracks) {
    const json* clips = is_audio_track(track) ? array_at(track, "children") : nullptr;
    if (clips == nullptr) continue;
    for (const json& clip : *clips) {
      if (!clip.is_object()) continue;
      const auto url = clip_target_url(clip);
      if (const auto path = url ? path_of_file_url(*url) : std::nullopt) paths.push_back(*path);
    }
  }
  return paths;
}

}  // namespace detail

bool timeline_made_from(const std::string& otio_path, const std::string& audio_path) {
  const auto text = read_small_file(otio_path);
  if (!text) return false;
  for (const auto& media : detail::audio_media_paths(*text)) {
    if (same_path(media, audio_path)) return true;
  }
  return false;
}

// The search stops at the first name that is free or the song's own: with another song's timeline
// under the plain name and (2) free, the result is (2) with `kept` set to the plain path, and an
// own timeline at (3) is not looked for.
TimelinePathChoice choose_timeline_path(const std::string& folder, const std::string& audio_path,
                                        Platform platform) {
  TimelinePathChoice choice;
  for (int number = 1; number <= kMaxTimelineNumber; ++number) {
    const std::string path = join_path(folder, otio_file_name(audio_path, number), platform);
    // A link that leads nowhere counts as taken: it is the user's.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
      choice.path = path;
      return choice;
    }
    // Stops the search with an error; timeline_made_from() would merely answer false here and the
    // next number would be taken silently.
    if (const auto kind = non_file_kind(path)) {
      throw KestrunError(
          ErrorKind::os_error,
          fmt::format("the timeline path \"{}\" is {}, not a file; it was left as it is", path, *kind));
    }
    // Different songs can share a name, as it is cut to 25 characters, so the content decides.
    if (timeline_made_from(path, audio_path)) {
      choice.path = path;
      choice.replaces = true;
      return choice;
    }
    if (number == 1) choice.kept = path;
  }
  throw KestrunError(ErrorKind::os_error,
                     fmt::format("no free name for the timeline in \"{}\": \"{}\" to (9999) are all taken",
                                 folder, otio_file_name(audio_path)));
}

}  // namespace kestrun

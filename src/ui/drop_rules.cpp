/*
 * Turns what a drop delivered into a list of paths, picks the song or the clips out of that list,
 * and words the lines that report the choice. A payload goes through dropped_paths first, and the
 * plain paths it returns are what first_song, not_a_song_text and choose_clips take. Nothing here
 * keeps state or lists a directory itself: folder contents come in through FolderAccess.
 */
#include "ui/drop_rules.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

namespace kestrun {

std::vector<std::string> parse_dnd_paths(std::string_view payload) {
  std::vector<std::string> paths;
  std::string current;
  bool in_braces = false;
  // Skips an empty run, so repeated blanks, or the blank after a closing brace, add no empty path.
  // The clear is needed because a moved-from string has no guaranteed content. "{/a b/x.mov}
  // /c.mp4" gives "/a b/x.mov" at the brace, nothing at the blank, and "/c.mp4" at the end.
  const auto emit = [&] {
    if (!current.empty()) paths.push_back(std::move(current));
    current.clear();
  };
  for (const char c : payload) {
    if (c == '{') {
      in_braces = true;
    } else if (c == '}') {
      in_braces = false;
      emit();
    } else if (c == ' ' && !in_braces) {
      emit();
    } else {
      current += c;
    }
  }
  // The last path has no blank behind it. After a brace that is never closed, the rest of the text
  // comes out here as one path.
  emit();
  for (auto& path : paths) path = strip_file_scheme(std::move(path));
  return paths;
}

std::string strip_file_scheme(std::string path) {
  static constexpr std::string_view kScheme = "file://";
  if (path.starts_with(kScheme)) path.erase(0, kScheme.size());
  return path;
}

std::vector<std::string> dropped_paths(const DropPayload& payload) {
  // A text takes precedence: when it is set, the list is not looked at.
  if (payload.text) return parse_dnd_paths(*payload.text);
  std::vector<std::string> paths;
  for (const auto& path : payload.paths) {
    if (!path.empty()) paths.push_back(strip_file_scheme(path));
  }
  return paths;
}

std::optional<std::string> first_song(const std::vector<std::string>& paths) {
  const auto it =
      std::find_if(paths.begin(), paths.end(), [](const std::string& path) { return names_song_file(path); });
  if (it == paths.end()) return std::nullopt;
  return *it;
}

std::string not_a_song_text(const std::vector<std::string>& paths) {
  constexpr std::size_t kNamed = 3;
  std::string names;
  for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i) {
    if (i > 0) names += ", ";
    names += file_name_of(paths[i]);
  }
  // Five paths give three names and " and 2 more"; three or fewer give no tail.
  if (paths.size() > kNamed) names += fmt::format(" and {} more", paths.size() - kNamed);
  return fmt::format("Not a song, left out: {} (the music takes MP3, WAV, M4A, AAC or FLAC files)", names);
}

ClipsChoice folder_choice(const std::string& folder, const FolderAccess& access) {
  // The list_others callback may be unset, and the folder then reports no other files.
  auto files = access.list_videos(folder);
  return {ClipsChoice::Kind::folder, folder, std::move(files),
          access.list_others ? access.list_others(folder) : std::vector<std::string>{}};
}

ClipsChoice choose_clips(const std::vector<std::string>& paths, const FolderAccess& access) {
  std::vector<std::string> videos;
  std::vector<std::string> others;
  for (const auto& path : paths) {
    switch (clip_input_kind(path, access)) {
      case ClipInputKind::folder:
        // Ends the loop at once, dropping any videos gathered before it: a.mov, a folder, b.mov
        // gives the folder alone.
        return folder_choice(path, access);
      case ClipInputKind::video:
        videos.push_back(path);
        break;
      case ClipInputKind::other:
        others.push_back(path);
        break;
    }
  }
  // Without a video the kind stays none, and the other files are not reported either.
  if (videos.empty()) return {};
  std::sort(videos.begin(), videos.end());
  std::sort(others.begin(), others.end());
  return {ClipsChoice::Kind::videos, {}, std::move(videos), std::move(others)};
}

std::string not_a_clip_reason() { return "not a video clip (MOV, MP4, MKV or M4V)"; }

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string song_status_text(const std::string& song_path) { return "📀 " + file_name_of(song_path); }

std::string undecodable_status_text(const std::string& song_path) {
  return "⚠️ " + file_name_of(song_path) + " — cannot be decoded; choose another song";
}

std::string undecodable_song_text(const std::string& song_path) {
  return "Audio non leggibile: " + file_name_of(song_path);
}

std::string folder_status_text(const std::string& folder, std::size_t count) {
  return fmt::format("📁 {} — {} clip", file_name_of(folder), count);
}

std::string videos_status_text(std::size_t count) { return fmt::format("🎬 {} clip", count); }

}  // namespace kestrun

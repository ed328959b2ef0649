/*
 * Sorts files into songs and clips by the extension of their names alone, without opening them.
 * Both folder listings use the same video test, so no entry appears in both.
 */
#include "media/clip_files.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "app/core/text_format.h"

namespace kestrun {

namespace {

// Only the name is lowered, so the extensions passed in must be lower case already.
template <std::size_t N>
bool ends_with_any(std::string_view name, const std::array<std::string_view, N>& extensions) {
  const std::string lower = ascii_lower(name);
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](std::string_view ext) { return lower.ends_with(ext); });
}

}  // namespace

bool is_audio_file_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kAudio = {".mp3", ".wav", ".m4a", ".aac", ".flac"};
  return ends_with_any(name, kAudio);
}

bool is_video_file_name(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kVideo = {".mov", ".mp4", ".mkv", ".m4v"};
  return ends_with_any(name, kVideo);
}

std::vector<std::string> list_video_entries(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The entry's type is not checked: a folder named "a.mp4" is listed too.
    if (is_video_file_name(entry.path().filename().string())) paths.push_back(entry.path().string());
  }
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> list_other_files(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    std::error_code ec;
    // The error code keeps an entry whose type cannot be read from ending the listing with an
    // exception; it is skipped.
    if (name.starts_with('.') || is_video_file_name(name) || !entry.is_regular_file(ec)) continue;
    paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace kestrun

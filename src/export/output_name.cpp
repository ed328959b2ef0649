#include "export/output_name.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "app/core/text_format.h"

namespace kestrun {

std::string song_name_for(const std::string& audio_path) {
  // A name in another encoding (Latin-1 from an old card or archive) keeps
  // its readable part; each byte that is not UTF-8 becomes "_", as a
  // character that a media alias cannot use does.
  const std::string stem = valid_utf8(std::filesystem::path(audio_path).stem().string(), "_");
  return utf8_prefix(stem, 25);
}

std::string otio_file_name(const std::string& audio_path) { return otio_file_name(audio_path, 1); }

std::string otio_file_name(const std::string& audio_path, int number) {
  const std::string base = "kestrun_" + song_name_for(audio_path);
  return number <= 1 ? base + ".otio" : fmt::format("{} ({}).otio", base, number);
}

bool is_otio_file_name_for(const std::string& file_name, const std::string& audio_path) {
  const std::string base = "kestrun_" + song_name_for(audio_path);
  if (file_name == base + ".otio") return true;
  const std::string prefix = base + " (";
  const std::string_view suffix = ").otio";
  const std::string_view name(file_name);
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // Numbered names start at (2).
  return number.front() != '0' && number != "1" &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace kestrun

#include "export/output_name.h"

#include <filesystem>

#include <fmt/format.h>

#include "app/core/text_format.h"

namespace kestrun {

std::string song_name_for(const std::string& audio_path) {
  const std::string stem = std::filesystem::path(audio_path).stem().string();
  return utf8_prefix(stem, 25);
}

std::string otio_file_name(const std::string& audio_path) { return otio_file_name(audio_path, 1); }

std::string otio_file_name(const std::string& audio_path, int number) {
  const std::string base = "kestrun_" + song_name_for(audio_path);
  return number <= 1 ? base + ".otio" : fmt::format("{} ({}).otio", base, number);
}

}  // namespace kestrun

/*
 * Derives the timeline's file name from the song's path: "music/song.mp3" gives
 * "kestrun_song.otio", with long names shortened.
 */
#include "export/output_name.h"

#include <filesystem>

#include "app/core/text_format.h"

namespace kestrun {

std::string song_name_for(const std::string& audio_path) {
  const std::string stem = std::filesystem::path(audio_path).stem().string();
  return utf8_prefix(stem, 25);
}

std::string otio_file_name(const std::string& audio_path) {
  return "kestrun_" + song_name_for(audio_path) + ".otio";
}

}  // namespace kestrun

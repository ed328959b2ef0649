#pragma once

#include <string>

namespace kestrun {

// The song's file name without its last extension, cut to its first 25
// characters (never inside a character).
std::string song_name_for(const std::string& audio_path);

// "kestrun_{song_name}.otio".
std::string otio_file_name(const std::string& audio_path);

}  // namespace kestrun

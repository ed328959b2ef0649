#pragma once

#include <string>

namespace kestrun {

// The song's file name without its last extension, as valid UTF-8 (each
// byte that is not UTF-8 becomes "_"), cut to its first 25 characters (never
// inside a character).
std::string song_name_for(const std::string& audio_path);

// "kestrun_{song_name}.otio".
std::string otio_file_name(const std::string& audio_path);

// The name a timeline of this song takes when `number` names are taken by
// timelines of other songs: "kestrun_{song_name} ({number}).otio"; number 1
// is the plain otio_file_name().
std::string otio_file_name(const std::string& audio_path, int number);

// True when `file_name` is one of the names a timeline of this song may be
// given: "kestrun_{song_name}.otio" or "kestrun_{song_name} ({n}).otio".
bool is_otio_file_name_for(const std::string& file_name, const std::string& audio_path);

}  // namespace kestrun

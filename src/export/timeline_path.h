#pragma once

// Which file the timeline of a song is written to: its own name in the output
// folder, unless a timeline made from another song (or any other file) is
// already there under that name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/platform.h"

namespace kestrun {

struct TimelinePathChoice {
  std::string path;
  // True when `path` holds an earlier timeline of the same song, which the
  // new one replaces.
  bool replaces = false;
  // The file that holds the plain name and is kept because it was not made
  // from this song; absent when the plain name is used.
  std::optional<std::string> kept;
};

// The first of "kestrun_{song_name}.otio", "kestrun_{song_name} (2).otio",
// (3)... in `folder` that is free or holds a timeline made from `audio_path`.
// Throws KestrunError (os_error) when one of them is a folder, device, FIFO or
// socket, which is left as it is, or when no name up to (9999) is left.
TimelinePathChoice choose_timeline_path(const std::string& folder, const std::string& audio_path,
                                        Platform platform = current_platform());

// True when the file at `otio_path` is a timeline whose music (a clip of an
// Audio track) is the song at `audio_path`, by path or as the same file under
// another name (a link). False for anything that cannot be read as a
// timeline.
bool timeline_made_from(const std::string& otio_path, const std::string& audio_path);

namespace detail {

// The media files that the clips of a timeline's Audio tracks refer to, from
// the .otio file's text; empty when it is not a timeline.
std::vector<std::string> audio_media_paths(std::string_view otio_text);

// The path of a "file://" URL as to_file_url() writes it (escapes undone, the
// "/" before a drive letter dropped); absent for any other URL.
std::optional<std::string> path_of_file_url(std::string_view url);

}  // namespace detail

}  // namespace kestrun

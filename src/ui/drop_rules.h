#pragma once

// What a drop on one of the two drop zones means: reading the payload and
// choosing the song or the clips. Pure functions, no widgets.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/media_inputs.h"

namespace kestrun {

// What a drag-and-drop delivered: either one text (paths separated by blanks,
// a path with blanks in braces) or a list of local paths.
struct DropPayload {
  std::optional<std::string> text;
  std::vector<std::string> paths;
};

// Splits a text payload into paths: blanks separate paths except inside
// braces, the braces themselves are dropped, and a leading "file://" is
// removed from every path. Percent escapes are left as they are.
std::vector<std::string> parse_dnd_paths(std::string_view payload);

// The path without a leading "file://".
std::string strip_file_scheme(std::string path);

// The dropped paths in payload order: the text is parsed, a list is taken as
// it is (a leading "file://" is still removed).
std::vector<std::string> dropped_paths(const DropPayload& payload);

// The first path in payload order that names a song file.
std::optional<std::string> first_song(const std::vector<std::string>& paths);

// The log line for a drop on the music that holds no song: it names the
// dropped files (the first three, then how many more) and the kinds taken.
std::string not_a_song_text(const std::vector<std::string>& paths);

// The clips chosen by a drop on the clips zone.
struct ClipsChoice {
  enum class Kind { none, folder, videos };
  Kind kind = Kind::none;
  std::string folder;              // for Kind::folder
  std::vector<std::string> files;  // full paths, sorted by character codes
  // The files beside them that are not clips: the folder's other files, or
  // the other dropped files; sorted. Shown as left out, never used.
  std::vector<std::string> others;
};

// A folder's clips and its other files.
ClipsChoice folder_choice(const std::string& folder, const FolderAccess& access);

// Only the first folder counts, and then loose videos are ignored; without a
// folder the dropped videos are taken; other paths never count.
ClipsChoice choose_clips(const std::vector<std::string>& paths, const FolderAccess& access);

// Why a file beside the clips is not used: "not a video clip (MOV, MP4, MKV
// or M4V)".
std::string not_a_clip_reason();

// The last component of a path.
std::string file_name_of(const std::string& path);

// Status lines of the drop zones.
// The music zone's status and the error box's text for a chosen song that
// could not be decoded: "⚠️ {file_name} — cannot be decoded; choose another
// song" and "Audio non leggibile: {file_name}".
std::string undecodable_status_text(const std::string& song_path);
std::string undecodable_song_text(const std::string& song_path);

std::string song_status_text(const std::string& song_path);
std::string folder_status_text(const std::string& folder, std::size_t count);
std::string videos_status_text(std::size_t count);

}  // namespace kestrun

#pragma once

// The rules for the paths a user gives as input, dropped, chosen in a dialog
// or named on the command line: which name a song, and which clips a path
// stands for.

#include <functional>
#include <string>
#include <vector>

namespace kestrun {

// A file name with a song extension (".mp3", ".wav", ".m4a", ".aac", ".flac",
// any case).
bool names_song_file(const std::string& path);

// What a path given as clip input stands for.
enum class ClipInputKind {
  folder,  // its own video files (not those of its subfolders)
  video,   // a file with a video extension: itself
  other,   // nothing
};

struct FolderAccess {
  std::function<bool(const std::string&)> is_folder;
  // The folder's video entries, sorted; may throw when it cannot be listed.
  std::function<std::vector<std::string>(const std::string&)> list_videos;
  // Its other files (list_other_files), sorted, to show what a choice of
  // the folder leaves out; none when empty. May throw as list_videos.
  std::function<std::vector<std::string>(const std::string&)> list_others;
};

// The real file system: a folder's entries with a video extension, and its
// other files, as full paths sorted by character codes. Listing throws
// std::filesystem::filesystem_error when the folder cannot be read.
FolderAccess system_folder_access();

ClipInputKind clip_input_kind(const std::string& path, const FolderAccess& access);

// The clips a path stands for, as above.
std::vector<std::string> clips_of_input(const std::string& path, const FolderAccess& access);

}  // namespace kestrun

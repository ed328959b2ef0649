#pragma once

// Which files count as songs and clips, and reading a folder of clips.

#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

// ".mp3", ".wav", ".m4a", ".aac", ".flac", in any case.
bool is_audio_file_name(std::string_view name);

// ".mov", ".mp4", ".mkv", ".m4v", in any case.
bool is_video_file_name(std::string_view name);

// The folder's own entries (not those of its subfolders) with a video
// extension, as full paths sorted by character codes. Throws
// std::filesystem::filesystem_error when the folder cannot be listed.
std::vector<std::string> list_video_entries(const std::string& folder);

// The folder's other files: regular files without a video extension, hidden
// ones (whose names begin with ".") aside, as full paths sorted by character
// codes. Throws std::filesystem::filesystem_error when the folder cannot be
// listed.
std::vector<std::string> list_other_files(const std::string& folder);

}  // namespace kestrun

#pragma once

// How the timeline names media files: a file URL, through an ASCII alias when
// the path is not pure ASCII (Resolve fails to locate such media on import).

#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/system_access.h"
#include "app/core/types.h"

namespace kestrun {

// Alias folder inside the media file's own folder.
inline constexpr std::string_view MEDIA_ALIAS_DIR_NAME = ".ks_links";
// The user's own alias folder, inside the per-user data folder, for media
// whose folder cannot hold one (a read-only camera card, a non-ASCII folder).
inline constexpr std::string_view USER_DATA_DIR_NAME = "KestrunFree";
inline constexpr std::string_view USER_ALIAS_DIR_NAME = "media_links";
// Last resort, inside the system's temporary folder: the system empties it,
// so its aliases do not outlive a restart.
inline constexpr std::string_view TEMP_ALIAS_DIR_NAME = "ks_media_links";
// Used when the temporary folder's own path is not ASCII.
inline constexpr std::string_view FALLBACK_TEMP_ALIAS_DIR = "/tmp/ks_media_links";

// Where aliases go when the media file's own folder cannot hold them.
struct AliasFolders {
  // The user's alias folder itself (see user_alias_dir); empty: none.
  std::filesystem::path user_dir;
  // The system's temporary folder, which holds "ks_media_links".
  std::filesystem::path temp_dir;
};

// "media_links" in the per-user data folder "KestrunFree": in
// $XDG_DATA_HOME (~/.local/share when it is not set or not absolute) on
// Linux, in ~/Library/Application Support on macOS, in %LOCALAPPDATA% (the
// home folder when it is not set) on Windows.
std::filesystem::path user_alias_dir(const SystemAccess& system);

// The user's alias folder and the temporary folder of this process.
AliasFolders system_alias_folders();

bool is_ascii(std::string_view text);

// The path made absolute and normalised; a Windows drive-letter path
// ("C:\media\a.mp4", "D:/b.mov") already counts as absolute.
std::string absolute_path_text(const std::string& path);

namespace detail {

// A file stem as ASCII: NFKD, non-ASCII dropped, every character other than
// letters, digits, blank, "_", "-", "(", ")" and "." replaced by "_", blanks
// at both ends removed; "clip" when nothing is left. "Café, día" -> "Cafe_ dia".
std::string ascii_stem(std::string_view stem);

}  // namespace detail

// An absolute, pure ASCII path that reaches the same file's data: the absolute
// path itself when it is ASCII, else a hard link (symbolic link when that
// fails) in ".ks_links" beside the file, else in the user's alias folder,
// else in "ks_media_links" inside the temporary folder. Aliases stay and are
// reused when they still reach the file; each one made is logged with its
// place, one in the temporary folder with a warning. Falls back to the
// absolute path when no alias can be made, and to `path` as received after
// an unexpected failure. Never throws.
std::string ascii_media_alias(const std::string& path, const AliasFolders& folders, const LogSink& log = {});
std::string ascii_media_alias(const std::string& path);

// "file://" + the aliased absolute path with forward slashes ("/" put in
// front of a drive letter), escaping "%" ("%25"), "#" ("%23"), "?" ("%3F")
// and control characters, which a URL reader would otherwise not read as
// part of the path; every other character stays as it is.
std::string to_file_url(const std::string& path, const AliasFolders& folders, const LogSink& log = {});
std::string to_file_url(const std::string& path);

}  // namespace kestrun

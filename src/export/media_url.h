#pragma once

// How the timeline names media files: a file URL, through an ASCII alias when
// the path is not pure ASCII (Resolve fails to locate such media on import).

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrun {

// Alias folder inside the media file's own folder.
inline constexpr std::string_view MEDIA_ALIAS_DIR_NAME = ".ks_links";
// Alias folder inside the system's temporary folder.
inline constexpr std::string_view TEMP_ALIAS_DIR_NAME = "ks_media_links";
// Used when the temporary folder's own path is not ASCII.
inline constexpr std::string_view FALLBACK_TEMP_ALIAS_DIR = "/tmp/ks_media_links";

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
// fails) in ".ks_links" beside the file or in "ks_media_links" inside
// `temp_dir`. Aliases stay and are reused when they still reach the file.
// Falls back to the absolute path when no alias can be made, and to `path`
// as received after an unexpected failure. Never throws.
std::string ascii_media_alias(const std::string& path, const std::filesystem::path& temp_dir);
std::string ascii_media_alias(const std::string& path);

// "file://" + the aliased absolute path with forward slashes ("/" put in
// front of a drive letter), escaping "%" ("%25"), "#" ("%23"), "?" ("%3F")
// and control characters, which a URL reader would otherwise not read as
// part of the path; every other character stays as it is.
std::string to_file_url(const std::string& path, const std::filesystem::path& temp_dir);
std::string to_file_url(const std::string& path);

}  // namespace kestrun

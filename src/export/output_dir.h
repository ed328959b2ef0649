#pragma once

// Where the timeline file goes: the folder that holds all the media when
// possible, because Resolve links media lying beside an imported timeline
// without asking for their folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/real_system.h"

namespace kestrun {

// Registry key (under HKEY_CURRENT_USER) of the user's shell folders.
inline constexpr std::string_view USER_SHELL_FOLDERS_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
inline constexpr double XDG_USER_DIR_TIMEOUT_S = 2.0;

namespace detail {

// The longest common leading run of whole path components of the song and
// the clips (made absolute, empty ones dropped), or its parent when that is
// not an existing folder; absent when the paths share nothing (two Windows
// drives) or there are none.
std::optional<std::string> common_media_folder(const std::string& audio_path,
                                               const std::vector<std::string>& video_paths,
                                               const SystemAccess& system);

// The user's desktop folders in order of preference for this system.
std::vector<std::string> desktop_candidates(const SystemAccess& system);

// Every candidate folder, in order: the common media folder, the desktop,
// the song's folder, the Windows documents folder, the home's "Documents".
std::vector<std::string> output_dir_candidates(const std::string& audio_path,
                                               const std::vector<std::string>& video_paths,
                                               const SystemAccess& system);

}  // namespace detail

// The first candidate that is an existing writable folder, else the
// temporary folder (not tested). Never throws.
std::string resolve_output_dir(const std::string& audio_path, const std::vector<std::string>& video_paths,
                               const SystemAccess& system = real_system());

}  // namespace kestrun

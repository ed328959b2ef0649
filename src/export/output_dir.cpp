/*
 * Chooses the folder for the timeline file. resolve_output_dir() takes an ordered list of
 * candidates, returns the first that is a writable folder and falls back to the temporary folder.
 * The list is formed in full before any folder is tested for writing, so the registry or
 * xdg-user-dir lookup runs even when the media folder turns out to be usable. The helpers report a
 * source they cannot read as an absent value, which add() skips, and system facts come in through
 * SystemAccess.
 */
#include "export/output_dir.h"

#include <algorithm>

#include "app/core/text_format.h"

namespace kestrun {

namespace {

// A path split into its root ("/", "C:\", "\\") and the names below it.
struct PathParts {
  std::string root;
  std::vector<std::string> names;
};

// Splits by text alone, without looking at the disk. On Windows "C:\Media\a.mp4" gives the root
// "C:\" and the names "Media" and "a.mp4".
PathParts split_path(const std::string& path, Platform platform) {
  PathParts parts;
  std::size_t pos = 0;
  if (platform == Platform::Windows && path.size() >= 2 && path[1] == ':') {
    parts.root = path.substr(0, 2);
    pos = 2;
  }
  while (pos < path.size() && is_path_separator(path[pos], platform)) {
    // Written with the platform's own separator, so "C:/" and "C:\" give equal roots and can be
    // compared as text.
    parts.root += path_separator(platform);
    ++pos;
  }
  // A UNC path's drive is its server and share: \\server\share\.
  if (platform == Platform::Windows && parts.root.size() == 2 && parts.root[1] != ':') {
    for (int name = 0; name < 2 && pos < path.size(); ++name) {
      while (pos < path.size() && !is_path_separator(path[pos], platform)) parts.root += path[pos++];
      parts.root += path_separator(platform);
      while (pos < path.size() && is_path_separator(path[pos], platform)) ++pos;
    }
  }
  while (pos < path.size()) {
    auto end = pos;
    while (end < path.size() && !is_path_separator(path[end], platform)) ++end;
    const std::string name = path.substr(pos, end - pos);
    // Doubled separators produce empty names; dropping them and "." lets equal folders compare
    // equal however they were typed.
    if (!name.empty() && name != ".") parts.names.push_back(name);
    pos = end + 1;
  }
  return parts;
}

// Windows compares paths without regard to case.
bool same_name(const std::string& a, const std::string& b, Platform platform) {
  // Only ASCII letters are folded, so names differing in the case of other letters count as
  // different.
  return platform == Platform::Windows ? ascii_lower(a) == ascii_lower(b) : a == b;
}

// Needs at least one path. Starts from the first and cuts it down against each of them, so the
// result keeps the first path's spelling: /m/a/x.mp3 and /m/b/y.mp4 leave the root "/" and the
// name "m".
std::optional<PathParts> common_parts(const std::vector<PathParts>& paths, Platform platform) {
  PathParts common = paths.front();
  for (const PathParts& other : paths) {
    if (!same_name(other.root, common.root, platform)) return std::nullopt;
    // Given both ends, mismatch stops at the shorter list, so a path that is a prefix of the other
    // is handled too.
    const auto mismatch = std::mismatch(
        common.names.begin(), common.names.end(), other.names.begin(), other.names.end(),
        [platform](const std::string& a, const std::string& b) { return same_name(a, b, platform); });
    common.names.erase(mismatch.first, common.names.end());
  }
  return common;
}

std::string joined(const PathParts& parts, Platform platform) {
  std::string path = parts.root;
  for (std::size_t i = 0; i < parts.names.size(); ++i) {
    // The root brings its own separator, so one is added only between names.
    if (i > 0) path += path_separator(platform);
    path += parts.names[i];
  }
  return path;
}

std::optional<std::string> windows_shell_folder(const std::string& name, const SystemAccess& system) {
  try {
    const auto value = system.registry_value(std::string(USER_SHELL_FOLDERS_KEY), name);
    if (!value || value->empty()) return std::nullopt;
    // Values under this key may hold references such as %USERPROFILE%, which must be replaced
    // before the path can be used.
    return expand_env_vars(*value, system);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> xdg_desktop(const SystemAccess& system) {
  try {
    ProcessOptions options;
    options.timeout_s = XDG_USER_DIR_TIMEOUT_S;
    const ProcessResult result = system.run({"xdg-user-dir", "DESKTOP"}, options);
    // The command ends its answer with a line break, which would otherwise become part of the
    // folder name.
    const std::string_view folder = trim_ascii(result.out);
    if (result.timed_out || result.exit_code != 0 || folder.empty()) return std::nullopt;
    return std::string(folder);
  } catch (...) {  // no such command
    return std::nullopt;
  }
}

std::optional<std::string> home_folder(const std::string& name, const SystemAccess& system) {
  try {
    return join_path(system.home_dir(), name, system.platform);
  } catch (...) {
    return std::nullopt;
  }
}

void add(std::vector<std::string>& list, const std::optional<std::string>& folder) {
  if (folder) list.push_back(*folder);
}

}  // namespace

namespace detail {

std::optional<std::string> common_media_folder(const std::string& audio_path,
                                               const std::vector<std::string>& video_paths,
                                               const SystemAccess& system) {
  const Platform platform = system.platform;
  std::vector<PathParts> paths;
  if (!audio_path.empty()) paths.push_back(split_path(absolute_path(audio_path, platform), platform));
  for (const std::string& path : video_paths) {
    if (!path.empty()) paths.push_back(split_path(absolute_path(path, platform), platform));
  }
  if (paths.empty()) return std::nullopt;
  const auto common = common_parts(paths, platform);
  if (!common) return std::nullopt;
  // With a single file, or the same file given twice, the common part is the file itself; it is no
  // folder, so the parent is returned instead.
  const std::string folder = joined(*common, platform);
  if (system.is_dir(folder)) return folder;
  return parent_path(folder, platform);
}

std::vector<std::string> desktop_candidates(const SystemAccess& system) {
  std::vector<std::string> folders;
  switch (system.platform) {
    case Platform::Windows:
      add(folders, windows_shell_folder("Desktop", system));
      // OneDrive can take over the desktop folder, so its copy is tried after the registry's
      // answer and before the plain one in the home folder.
      if (auto onedrive = home_folder("OneDrive", system)) {
        folders.push_back(join_path(*onedrive, "Desktop", system.platform));
      }
      break;
    case Platform::Linux:
      add(folders, xdg_desktop(system));
      break;
    case Platform::MacOS:
      break;
  }
  // Added on each platform as the last choice, and the only one on macOS. It may repeat an earlier
  // entry, which costs just one more test.
  add(folders, home_folder("Desktop", system));
  return folders;
}

std::vector<std::string> output_dir_candidates(const std::string& audio_path,
                                               const std::vector<std::string>& video_paths,
                                               const SystemAccess& system) {
  std::vector<std::string> folders;
  try {
    // Making a relative path absolute can throw, for instance when the current directory is gone;
    // the remaining candidates must still be collected.
    add(folders, common_media_folder(audio_path, video_paths, system));
  } catch (...) {
    // Passed over like any candidate that cannot be formed.
  }
  for (const std::string& desktop : desktop_candidates(system)) folders.push_back(desktop);
  if (!audio_path.empty()) {
    try {
      folders.push_back(parent_path(absolute_path(audio_path, system.platform), system.platform));
    } catch (...) {
    }
  }
  if (system.platform == Platform::Windows) add(folders, windows_shell_folder("Personal", system));
  add(folders, home_folder("Documents", system));
  return folders;
}

}  // namespace detail

std::string resolve_output_dir(const std::string& audio_path, const std::vector<std::string>& video_paths,
                               const SystemAccess& system) {
  try {
    for (const std::string& folder : detail::output_dir_candidates(audio_path, video_paths, system)) {
      // The empty check matters because parent_path() returns an empty string for a path without a
      // separator.
      if (!folder.empty() && system.is_writable_dir(folder)) return folder;
    }
  } catch (...) {
    // The temporary folder below.
  }
  // A separate try block, so a failure while forming or testing candidates still leads here, and a
  // failing lookup of the temporary folder still yields a path.
  try {
    return system.temp_dir();
  } catch (...) {
    return "/tmp";
  }
}

}  // namespace kestrun

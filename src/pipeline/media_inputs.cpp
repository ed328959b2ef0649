/*
 * Sorts input paths into songs, folders and video clips. Songs and clips are told by file name
 * alone, while folders are asked of a FolderAccess, so the rules can run on something other than
 * the real disk.
 */
#include "pipeline/media_inputs.h"

#include <filesystem>
#include <system_error>

#include "media/clip_files.h"

namespace kestrun {

bool names_song_file(const std::string& path) {
  return is_audio_file_name(std::filesystem::path(path).filename().string());
}

FolderAccess system_folder_access() {
  return {
      [](const std::string& path) {
        // With an error code, a missing or unreadable path counts as no folder instead of
        // throwing.
        std::error_code ec;
        return std::filesystem::is_directory(path, ec);
      },
      [](const std::string& folder) { return list_video_entries(folder); },
      [](const std::string& folder) { return list_other_files(folder); },
  };
}

ClipInputKind clip_input_kind(const std::string& path, const FolderAccess& access) {
  // Folders are tested first, so a folder named "trip.mp4" is listed, not taken as a clip.
  if (access.is_folder(path)) return ClipInputKind::folder;
  if (is_video_file_name(std::filesystem::path(path).filename().string())) return ClipInputKind::video;
  return ClipInputKind::other;
}

std::vector<std::string> clips_of_input(const std::string& path, const FolderAccess& access) {
  switch (clip_input_kind(path, access)) {
    case ClipInputKind::folder:
      return access.list_videos(path);
    case ClipInputKind::video:
      return {path};
    case ClipInputKind::other:
      return {};
  }
  return {};
}

}  // namespace kestrun

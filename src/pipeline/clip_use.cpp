/*
 * Decides which clip files a run uses and words the reason. Repeats are found from the list of
 * paths by earlier_copies, while clip_use judges a single file from its probe and never answers
 * repeated; the caller picks that value itself. The resulting ClipUse then drives both left_out
 * and the log line, which wraps the text of clip_use_reason.
 */
#include "pipeline/clip_use.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/core/file_io.h"

namespace kestrun {

std::vector<std::optional<std::size_t>> earlier_copies(const std::vector<std::string>& paths) {
  std::vector<std::optional<std::size_t>> copies(paths.size());
  std::vector<std::size_t> firsts;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (const std::size_t first : firsts) {
      std::error_code ec;
      // Equal text is tested first, so it matches even when the file is missing. A failed file
      // system comparison counts as a different file instead of throwing.
      if (paths[first] == paths[i] || (std::filesystem::equivalent(paths[first], paths[i], ec) && !ec)) {
        copies[i] = first;
        break;
      }
    }
    // Only first appearances are compared against, so with three equal paths the third points to
    // index 0, not 1.
    if (!copies[i]) firsts.push_back(i);
  }
  return copies;
}

bool left_out(ClipUse use) {
  switch (use) {
    case ClipUse::whole:
    case ClipUse::cut_short:
      return false;
    case ClipUse::repeated:
    case ClipUse::unreadable:
    case ClipUse::no_video_frames:
      return true;
  }
  return true;
}

ClipUse clip_use(const std::string& path, const MediaFacts& facts) {
  if (!facts.has_video_stream || facts.video.native_total_frames <= 0) {
    // Permission is checked only after the probe found no frames, to tell a forbidden file from
    // one without video.
    return read_permission_denied(path) ? ClipUse::unreadable : ClipUse::no_video_frames;
  }
  return facts.claimed_frames > 0 ? ClipUse::cut_short : ClipUse::whole;
}

std::string clip_use_reason(ClipUse use, const MediaFacts& facts) {
  switch (use) {
    case ClipUse::whole:
      return "";
    case ClipUse::cut_short:
      return fmt::format("cut short, only its first {} of {} frames are in the file",
                         facts.video.native_total_frames, facts.claimed_frames);
    case ClipUse::repeated:
      return "given more than once, used once";
    case ClipUse::unreadable:
      return "cannot be read (permission denied)";
    case ClipUse::no_video_frames:
      return "no video frames could be read";
  }
  return "";
}

std::optional<std::string> clip_use_log_line(ClipUse use, const MediaFacts& facts, const std::string& path) {
  const std::string reason = clip_use_reason(use, facts);
  switch (use) {
    case ClipUse::whole:
      return std::nullopt;
    case ClipUse::cut_short:
      return fmt::format("⚠ Clip {} and used: {}", reason, path);
    case ClipUse::repeated:
      return fmt::format("⚠ Clip {}: {}", reason, path);
    case ClipUse::unreadable:
    case ClipUse::no_video_frames:
      return fmt::format("⚠ Clip left out, {}: {}", reason, path);
  }
  return std::nullopt;
}

}  // namespace kestrun

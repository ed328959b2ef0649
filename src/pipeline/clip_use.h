#pragma once

// Which of the clip files given to a run it uses, and why it leaves the
// others out. The job applies these rules and logs them; the window shows
// them beside each chosen clip before a run.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "media/media_facts.h"

namespace kestrun {

// For each path, the index of the first earlier path that names the same
// file however it is spelled (the same text, another spelling of the same
// path, a link to it); nullopt where the file appears first.
std::vector<std::optional<std::size_t>> earlier_copies(const std::vector<std::string>& paths);

// What a run does with one clip file.
enum class ClipUse {
  whole,            // used
  cut_short,        // used, for the frames the file holds
  repeated,         // left out: the same file came earlier in the list
  unreadable,       // left out: the file may not be read
  no_video_frames,  // left out: there is no video to show
};

bool left_out(ClipUse use);

// The use of a file where it appears first, from what its probe found.
ClipUse clip_use(const std::string& path, const MediaFacts& facts);

// Why, in the words of the job's log: "given more than once, used once",
// "cannot be read (permission denied)", "no video frames could be read",
// "cut short, only its first {n} of {claimed} frames are in the file"; ""
// for a whole clip.
std::string clip_use_reason(ClipUse use, const MediaFacts& facts);

// The job's log line for the clip; nullopt for a whole clip.
std::optional<std::string> clip_use_log_line(ClipUse use, const MediaFacts& facts, const std::string& path);

}  // namespace kestrun

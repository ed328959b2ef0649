#pragma once

// The edit sequence builder: assigns a stretch of a clip to every gap between
// two cuts, so that every clip plays at its own speed.

#include <string>
#include <vector>

#include "app/core/choices.h"
#include "app/core/job_random.h"
#include "app/core/types.h"

namespace kestrun {

struct EditSequenceOptions {
  double timeline_fps = 30.0;  // frames per second of the timeline, greater than 0
  // For chronological, the clip list comes sorted by shooting time.
  ClipOrder clip_order = ClipOrder::sequential;
  double trim_start_s = 0.0;  // seconds left out at the head of every clip
  double trim_end_s = 0.0;    // seconds left out at the tail of every clip
  bool unique_clips = false;  // each clip at most once; the sequence ends when they run out
};

// The text the builder reseeds the job generator from: cut count, first and
// last cut as received, clip count, clip order, both trims, the single-use
// flag and the sorted clip paths joined by "|" (first 200 characters), all
// joined by "-". Listing the same clips in another order gives the same text.
std::string edit_sequence_seed_text(const std::vector<long long>& marker_frames,
                                    const std::vector<ClipInfo>& clips_info,
                                    const EditSequenceOptions& options);

// The entries of the video track, in timeline order, abutting from timeline
// frame 0. `marker_frames` are the cuts in timeline frames (any order, repeats
// allowed).
//
// With fewer than two cuts or no clips the result is empty, nothing is logged
// and `rng` is left alone. Otherwise `rng` is reseeded from
// edit_sequence_seed_text, so the result depends on the inputs only. Writes
// up to two summary lines to `log` (skipped picks, stitched gaps) when it is
// set. Throws std::invalid_argument when the timeline rate is not positive.
std::vector<EditEntry> build_edit_sequence_free(const std::vector<long long>& marker_frames,
                                                const std::vector<ClipInfo>& clips_info,
                                                const EditSequenceOptions& options, const LogSink& log,
                                                JobRandom& rng);

// Lets the picture last as long as the music: when the entries end before
// `music_frames` (timeline frames), the last entry is lengthened to reach it,
// provided its clip holds the source frames for that from the entry's own
// start (within the clip's trimmed tail, unless the entry already reaches
// into it). Nothing else changes. Returns the timeline frames of music still
// without picture: 0 when the picture reaches the end of the music, and
// always 0 without entries.
long long run_picture_to_music_end(std::vector<EditEntry>& entries, const std::vector<ClipInfo>& clips_info,
                                   long long music_frames, const EditSequenceOptions& options);

}  // namespace kestrun

#pragma once

// The steps of the edit sequence builder, one function each, so that each can
// be exercised on its own. build_edit_sequence_free (edit_sequence.h) chains
// them; nothing outside the builder and its tests should need these.
//
// Notation: R is the timeline rate, r a clip's rate, both in frames per
// second. Clips are referred to by their index in the caller's clip list, so
// that two records with the same path stay two clips.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/job_random.h"
#include "app/core/types.h"
#include "export/edit_sequence.h"

namespace kestrun {

// The clip's own rate when it is positive, else the timeline rate.
double effective_clip_rate(const ClipInfo& clip, double timeline_fps);

// Seconds as whole source frames at `clip_fps`, nearest, halves to even
// (0.5 s at 25 fps gives 12).
long long trim_frames(double seconds, double clip_fps);

// Slots of the working list: indices into the clip list. For "random" a
// uniform shuffle (one draw per position but the first), else 0, 1, 2, ...
std::vector<std::size_t> initial_working_list(std::size_t clip_count, ClipOrder order, JobRandom& rng);

// The cut frames sorted ascending, with a cut at frame 0 put in front when
// every cut lies after it. Gap k runs from cut k to cut k + 1.
std::vector<long long> sorted_cuts_from_zero(const std::vector<long long>& marker_frames);

// `count` slots spread evenly over `working` (count > 0): entry i is the slot
// at position min(n - 1, trunc(i * n / count)).
std::vector<std::size_t> sample_evenly(const std::vector<std::size_t>& working, std::size_t count);

// The pick counter's first value: 0 for "chronological" and with single use,
// else a slot drawn uniformly from 0 .. slot_count - 1.
std::size_t initial_pick_counter(std::size_t slot_count, const EditSequenceOptions& options, JobRandom& rng);

// Source frames to fill `needed` timeline frames at 100% speed. Rates within
// 0.1% of each other count as equal; otherwise the whole source length whose
// truncated timeline length lies nearest to `needed` (a tie goes to the
// shorter one).
long long source_length(long long needed, double clip_fps, double timeline_fps);

// Source frames from `start` to `end` (end exclusive).
struct FrameRange {
  long long start = 0;
  long long end = 0;
  long long length() const { return end - start; }
};

// The part of a clip a pick may use: the trimmed range, or the whole file when
// the trims leave nothing or leave less than `seg` frames.
FrameRange usable_range(long long frames, double clip_fps, long long seg, double trim_start_s,
                        double trim_end_s);

// Everything that changes while the gaps are filled.
struct SequenceState {
  std::vector<std::size_t> working;                 // slot -> clip index
  std::size_t counter = 0;                          // clips tried or used so far
  std::map<std::size_t, long long> read_positions;  // slot -> next source frame
  long long cursor = 0;                             // timeline frames already filled
  long long skipped_count = 0;
  long long stitched_count = 0;
  std::vector<EditEntry> entries;
};

// Starts a new pass when the counter is a positive multiple of the slot
// count: "random" reshuffles (and keeps the clip tried last from opening the
// new pass), "sequential" rotates by one, "chronological" does nothing.
void begin_pass_if_due(SequenceState& state, ClipOrder order, JobRandom& rng);

struct ClipSearch {
  std::optional<std::size_t> slot;  // the pick, if any
  long long skips = 0;              // clips tried and passed over
};

// Tries at most one pass of slots from the counter on for a clip that holds
// `needed` timeline frames within its trims; falls back to the first one that
// holds them without the trims (not counted as a skip).
ClipSearch search_clip(SequenceState& state, const std::vector<ClipInfo>& clips, long long needed,
                       const EditSequenceOptions& options);

// Fills `needed` timeline frames with whole clips in slot order, each from its
// first frame, ignoring the trims.
void stitch_gap(SequenceState& state, const std::vector<ClipInfo>& clips, long long needed,
                double timeline_fps);

// Emits the entry for the clip in `slot` over `needed` timeline frames and
// moves the slot's read position on (for the orders that keep one).
void place_pick(SequenceState& state, const std::vector<ClipInfo>& clips, std::size_t slot, long long needed,
                const EditSequenceOptions& options, JobRandom& rng);

// Fills every gap between `sorted_cuts` (as from sorted_cuts_from_zero),
// starting with the given working list and pick counter.
SequenceState fill_gaps(const std::vector<long long>& sorted_cuts, const std::vector<ClipInfo>& clips,
                        std::vector<std::size_t> working, std::size_t start_counter,
                        const EditSequenceOptions& options, JobRandom& rng);

// The closing lines for the log pane; none when nothing was skipped or
// stitched.
std::vector<std::string> sequence_summary_lines(long long skipped_count, long long stitched_count);

}  // namespace kestrun

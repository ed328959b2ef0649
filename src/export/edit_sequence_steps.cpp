/*
 * Fills the gaps between cuts with clip stretches. For each gap fill_gaps reorders the working
 * list if a pass has just ended, searches for a clip that is long enough, and places it or
 * stitches several together. The steps share SequenceState: counter counts the clips tried and,
 * modulo the list size, names the next slot, while cursor is the timeline length covered so far.
 * Each gap must be filled exactly, or the next one would not start on its cut.
 */
#include "export/edit_sequence_steps.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "app/core/numeric.h"

namespace kestrun {

namespace {

long long ceil_to_whole(double value) { return static_cast<long long>(std::ceil(value)); }
long long floor_to_whole(double value) { return static_cast<long long>(std::floor(value)); }
long long trunc_to_whole(double value) { return static_cast<long long>(std::trunc(value)); }

// Source frames a clip at `clip_fps` needs for `needed` timeline frames,
// at least one.
long long needed_source_frames(long long needed, double clip_fps, double timeline_fps) {
  // Rounds up so the stretch does not fall short of the gap: 31 timeline frames at clip rate 25
  // and timeline rate 30 need 25.83, so 26.
  return std::max(1LL, ceil_to_whole(static_cast<double>(needed) * clip_fps / timeline_fps));
}

// Timeline frames that `source_frames` of a clip at `clip_fps` last, truncated.
long long timeline_length(long long source_frames, double clip_fps, double timeline_fps) {
  return trunc_to_whole(static_cast<double>(source_frames) * timeline_fps / clip_fps);
}

// Where the pick in `slot` starts inside `range` when it uses only part of it.
long long pick_start(SequenceState& state, std::size_t slot, const FrameRange& range, long long seg,
                     ClipOrder order, JobRandom& rng) {
  if (order == ClipOrder::random) {
    return rng.uniform_int(range.start, std::max(range.start, range.end - seg));
  }
  // Positions belong to slots, so repeated visits read on through the clip: a range of 10 to 100
  // with seg 40 gives starts 10 and 50, then 90 + 40 passes the end and the next start is 10
  // again.
  const auto found = state.read_positions.find(slot);
  long long start = found == state.read_positions.end() ? range.start : found->second;
  // A slot's read position may come from another clip (after a rotation) or
  // from an untrimmed pick; it never reaches into the trimmed head, and it
  // starts over when the rest of the range is too short.
  if (start < range.start || start + seg > range.end) start = range.start;
  state.read_positions[slot] = start + seg;
  return start;
}

}  // namespace

double effective_clip_rate(const ClipInfo& clip, double timeline_fps) {
  return clip.clip_fps > 0.0 ? clip.clip_fps : timeline_fps;
}

long long trim_frames(double seconds, double clip_fps) { return round_half_even(seconds * clip_fps); }

std::vector<std::size_t> initial_working_list(std::size_t clip_count, ClipOrder order, JobRandom& rng) {
  std::vector<std::size_t> working(clip_count);
  std::iota(working.begin(), working.end(), std::size_t{0});
  if (order == ClipOrder::random) rng.shuffle(working);
  return working;
}

std::vector<long long> sorted_cuts_from_zero(const std::vector<long long>& marker_frames) {
  std::vector<long long> cuts = marker_frames;
  std::sort(cuts.begin(), cuts.end());
  // Cuts 90 and 30 become 0, 30, 90. A first cut below 0 stays in front, and fill_gaps measures
  // from it.
  if (!cuts.empty() && cuts.front() > 0) cuts.insert(cuts.begin(), 0);
  return cuts;
}

std::vector<std::size_t> sample_evenly(const std::vector<std::size_t>& working, std::size_t count) {
  const std::size_t n = working.size();
  // Needs a non-empty list and a count above 0. Ten clips for four gaps give step 2.5 and
  // positions 0, 2, 5 and 7.
  const double step = static_cast<double>(n) / static_cast<double>(count);
  std::vector<std::size_t> sampled;
  sampled.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto position = static_cast<std::size_t>(std::trunc(static_cast<double>(i) * step));
    sampled.push_back(working[std::min(n - 1, position)]);
  }
  return sampled;
}

std::size_t initial_pick_counter(std::size_t slot_count, const EditSequenceOptions& options, JobRandom& rng) {
  // These cases use no draw. Single-use mode also depends on starting at 0, because it reads the
  // counter as the number of clips used up.
  if (options.clip_order == ClipOrder::chronological || options.unique_clips || slot_count == 0) {
    return 0;
  }
  return static_cast<std::size_t>(rng.uniform_int(0, static_cast<long long>(slot_count) - 1));
}

long long source_length(long long needed, double clip_fps, double timeline_fps) {
  const double ratio = clip_fps / timeline_fps;
  if (std::abs(ratio - 1.0) < 0.001) return needed;
  const double exact = static_cast<double>(needed) * ratio;
  // Of the two whole counts around the exact one, the one whose truncated timeline length misses
  // needed by less wins, the smaller on a tie. For 31 frames at rates 25 and 30, 25 source frames
  // last 30 and 26 last 31, so 26 is used.
  const long long lo = std::max(1LL, floor_to_whole(exact));
  const long long hi = std::max(1LL, ceil_to_whole(exact));
  const long long miss_lo = std::llabs(timeline_length(lo, clip_fps, timeline_fps) - needed);
  const long long miss_hi = std::llabs(timeline_length(hi, clip_fps, timeline_fps) - needed);
  return miss_lo <= miss_hi ? lo : hi;
}

FrameRange usable_range(long long frames, double clip_fps, long long seg, double trim_start_s,
                        double trim_end_s) {
  FrameRange range{trim_frames(trim_start_s, clip_fps), frames - trim_frames(trim_end_s, clip_fps)};
  // Both trims give way together when the segment does not fit between them. A 100-frame clip at
  // rate 25 with 1 s off each end offers 25 to 75: seg 40 fits, seg 60 reopens 0 to 100.
  if (range.end <= range.start || seg > range.length()) range = FrameRange{0, frames};
  return range;
}

void begin_pass_if_due(SequenceState& state, ClipOrder order, JobRandom& rng) {
  const std::size_t n = state.working.size();
  // Counter 0 is left out so the initial order is used first. The check runs once per gap, so a
  // pass boundary crossed inside a search or a stitch causes no reordering.
  if (n == 0 || state.counter == 0 || state.counter % n != 0) return;
  switch (order) {
    case ClipOrder::random: {
      const std::size_t tried_last = state.working[(state.counter - 1) % n];
      rng.shuffle(state.working);
      // Keeps the clip tried last from opening the new pass; k starts at 1 so the swap moves it to
      // another slot.
      if (n > 1 && state.working.front() == tried_last) {
        const auto k = static_cast<std::size_t>(rng.uniform_int(1, static_cast<long long>(n) - 1));
        std::swap(state.working[0], state.working[k]);
      }
      break;
    }
    case ClipOrder::sequential:
      std::rotate(state.working.begin(), state.working.begin() + 1, state.working.end());
      break;
    case ClipOrder::chronological:
      break;
  }
}

ClipSearch search_clip(SequenceState& state, const std::vector<ClipInfo>& clips, long long needed,
                       const EditSequenceOptions& options) {
  const std::size_t n = state.working.size();
  ClipSearch search;
  std::optional<std::size_t> fallback;
  for (std::size_t tries = 0; tries < n; ++tries) {
    if (options.unique_clips && state.counter >= n) break;
    const std::size_t slot = state.counter % n;
    const ClipInfo& clip = clips[state.working[slot]];
    const double r = effective_clip_rate(clip, options.timeline_fps);
    const long long need_src = needed_source_frames(needed, r, options.timeline_fps);
    const long long avail =
        clip.frames - trim_frames(options.trim_start_s, r) - trim_frames(options.trim_end_s, r);
    // Moves on for rejected clips too, so the next gap starts behind them; in single-use mode they
    // count as used.
    ++state.counter;
    if (avail >= need_src) {
      search.slot = slot;
      return search;
    }
    // Remembers the first clip that fits only without its trims. It is used only when the search
    // finds no clip that fits with them.
    if (clip.frames >= need_src && !fallback) fallback = slot;
    ++search.skips;
  }
  if (fallback) {
    search.slot = fallback;
    // The fallback was counted as a skip when it was passed: if three clips were tried and the
    // second is taken, skips goes from 3 to 2.
    --search.skips;
  }
  return search;
}

// Runs when no single clip fits even untrimmed, and reads each clip from frame 0, leaving the
// trims aside. A gap of 100 with clips lasting 40, 30 and 50 is split into 40, 30 and 30. The
// working list must not be empty, since its size is the divisor.
void stitch_gap(SequenceState& state, const std::vector<ClipInfo>& clips, long long needed,
                double timeline_fps) {
  const std::size_t n = state.working.size();
  long long remaining = needed;
  while (remaining > 0) {
    const ClipInfo& clip = clips[state.working[state.counter % n]];
    ++state.counter;
    const double r = effective_clip_rate(clip, timeline_fps);
    // At least 1, so remaining shrinks in every round and the loop ends.
    const long long covers = std::max(1LL, timeline_length(clip.frames, r, timeline_fps));
    const long long take = std::min(remaining, covers);
    const long long take_src = std::min(clip.frames, needed_source_frames(take, r, timeline_fps));
    state.entries.push_back(EditEntry{clip.path, 0, take_src, r, take});
    remaining -= take;
  }
  ++state.stitched_count;
  state.cursor += needed;
}

void place_pick(SequenceState& state, const std::vector<ClipInfo>& clips, std::size_t slot, long long needed,
                const EditSequenceOptions& options, JobRandom& rng) {
  const ClipInfo& clip = clips[state.working[slot]];
  const double r = effective_clip_rate(clip, options.timeline_fps);
  const long long seg = source_length(needed, r, options.timeline_fps);
  const FrameRange range = usable_range(clip.frames, r, seg, options.trim_start_s, options.trim_end_s);
  FrameRange used = range;
  // A segment that fills the whole range needs no start: nothing is drawn and the slot's read
  // position stays as it was.
  if (seg < range.length()) {
    used.start = pick_start(state, slot, range, seg, options.clip_order, rng);
    used.end = used.start + seg;
  }
  state.entries.push_back(EditEntry{clip.path, used.start, used.end, r, needed});
  state.cursor += needed;
}

SequenceState fill_gaps(const std::vector<long long>& sorted_cuts, const std::vector<ClipInfo>& clips,
                        std::vector<std::size_t> working, std::size_t start_counter,
                        const EditSequenceOptions& options, JobRandom& rng) {
  SequenceState state;
  state.working = std::move(working);
  state.counter = start_counter;
  const std::size_t n = state.working.size();
  if (n == 0 || sorted_cuts.empty()) return state;
  const long long origin = sorted_cuts.front();
  for (std::size_t k = 1; k < sorted_cuts.size(); ++k) {
    // Cuts 0, 30, 30, 90 give 30, then 0, which is passed over, then 60.
    const long long needed = (sorted_cuts[k] - origin) - state.cursor;
    if (needed <= 0) continue;  // a repeated cut
    // Stands before begin_pass_if_due, so a used-up single-use list never starts a second pass.
    if (options.unique_clips && state.counter >= n) break;
    begin_pass_if_due(state, options.clip_order, rng);
    const ClipSearch search = search_clip(state, clips, needed, options);
    state.skipped_count += search.skips;
    if (search.slot) {
      place_pick(state, clips, *search.slot, needed, options, rng);
    } else if (options.unique_clips) {
      // The failed search has run to the end of the list, so no unused clip is left for later
      // gaps.
      break;
    } else {
      stitch_gap(state, clips, needed, options.timeline_fps);
    }
  }
  return state;
}

// A zero count gives no line. The first count is of clips passed over, the second of gaps, not of
// the pieces inside them.
std::vector<std::string> sequence_summary_lines(long long skipped_count, long long stitched_count) {
  std::vector<std::string> lines;
  if (skipped_count != 0) {
    lines.push_back(
        fmt::format("Skipped {} clip pick(s) too short for their cut (Resolve would have slowed them down "
                    "to fill the gap)",
                    skipped_count));
  }
  if (stitched_count != 0) {
    lines.push_back(
        fmt::format("{} cut(s) longer than any single clip: stitched together from several clips, all at "
                    "100% speed",
                    stitched_count));
  }
  return lines;
}

}  // namespace kestrun

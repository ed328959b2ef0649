/*
 * Assigns clip stretches to the gaps between cuts. The builder checks its input, reseeds the
 * generator from a text made of that input, prepares the clip order and the sorted cuts, and hands
 * both to fill_gaps, whose state brings back the entries and the two counts for the log. Draws
 * follow a fixed order: the shuffle, the starting slot, then the picks.
 */
#include "export/edit_sequence.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/text_format.h"
#include "export/edit_sequence_steps.h"

namespace kestrun {

namespace {

// Every clip path, sorted by character code, joined by "|", cut to its first
// 200 characters.
std::string path_signature(const std::vector<ClipInfo>& clips) {
  std::vector<std::string> paths;
  paths.reserve(clips.size());
  for (const auto& clip : clips) paths.push_back(clip.path);
  std::sort(paths.begin(), paths.end());
  return utf8_prefix(fmt::format("{}", fmt::join(paths, "|")), 200);
}

void log_summary(const LogSink& log, const SequenceState& state) {
  if (!log) return;
  for (const auto& line : sequence_summary_lines(state.skipped_count, state.stitched_count)) {
    log(line);
  }
}

}  // namespace

std::string edit_sequence_seed_text(const std::vector<long long>& marker_frames,
                                    const std::vector<ClipInfo>& clips_info,
                                    const EditSequenceOptions& options) {
  // Taken as received, before any sorting, so the same cuts in another order can give another
  // seed.
  const long long first = marker_frames.empty() ? 0 : marker_frames.front();
  const long long last = marker_frames.empty() ? 0 : marker_frames.back();
  return fmt::format("{}-{}-{}-{}-{}-{}-{}-{}-{}", marker_frames.size(), first, last, clips_info.size(),
                     key_of(options.clip_order), repr_real(options.trim_start_s),
                     repr_real(options.trim_end_s), bool_word(options.unique_clips),
                     path_signature(clips_info));
}

std::vector<EditEntry> build_edit_sequence_free(const std::vector<long long>& marker_frames,
                                                const std::vector<ClipInfo>& clips_info,
                                                const EditSequenceOptions& options, const LogSink& log,
                                                JobRandom& rng) {
  if (marker_frames.size() < 2 || clips_info.empty()) return {};
  // The negated test rejects NaN too. It follows the empty case, so a bad rate without clips
  // returns an empty list instead of throwing.
  if (!(options.timeline_fps > 0.0)) {
    throw std::invalid_argument("build_edit_sequence_free: the timeline rate must be positive");
  }
  rng.seed_from_text(edit_sequence_seed_text(marker_frames, clips_info, options));

  std::vector<std::size_t> working = initial_working_list(clips_info.size(), options.clip_order, rng);
  const std::vector<long long> cuts = sorted_cuts_from_zero(marker_frames);
  const std::size_t gap_count = cuts.size() - 1;
  // Without thinning, the gaps would be filled from the front of the list and the latest clips
  // would mostly be left out. gap_count is at least 1 here, as sample_evenly needs.
  if (options.clip_order == ClipOrder::chronological && !options.unique_clips && working.size() > gap_count) {
    working = sample_evenly(working, gap_count);
  }
  const std::size_t start_counter = initial_pick_counter(working.size(), options, rng);

  SequenceState state = fill_gaps(cuts, clips_info, std::move(working), start_counter, options, rng);
  log_summary(log, state);
  // entries is a member of a local, which a plain return would copy.
  return std::move(state.entries);
}

}  // namespace kestrun

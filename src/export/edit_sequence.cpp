/*
 * Turns cuts and clips into the entries of the video track, and can afterwards stretch the last
 * entry to the end of the music. The builder reseeds the generator from a text made of its inputs,
 * then takes the clip order, the starting counter and the gap filling from that one stream, so
 * reordering these calls can change the sequence. One SequenceState carries the entries and the
 * counts for the log. The stretching step uses no random draws.
 */
#include "export/edit_sequence.h"

#include <algorithm>
#include <cmath>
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
  // The cut comes after sorting and joining, so paths beyond the first 200 characters leave the
  // text unchanged.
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
  // Taken before any sorting: cuts 50, 0, 90 give 50 and 90 here, so reordering the cuts can
  // change the seed, unlike reordering the clips.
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
  // Written as a negated comparison so that NaN is rejected too.
  if (!(options.timeline_fps > 0.0)) {
    throw std::invalid_argument("build_edit_sequence_free: the timeline rate must be positive");
  }
  rng.seed_from_text(edit_sequence_seed_text(marker_frames, clips_info, options));

  std::vector<std::size_t> working = initial_working_list(clips_info.size(), options.clip_order, rng);
  const std::vector<long long> cuts = sorted_cuts_from_zero(marker_frames);
  // At least 1, since two or more markers got past the first check; sample_evenly needs a positive
  // count.
  const std::size_t gap_count = cuts.size() - 1;
  // With more clips than gaps, picks are spread over the whole shoot instead of stopping early: 10
  // clips and 4 gaps keep positions 0, 2, 5 and 7.
  if (options.clip_order == ClipOrder::chronological && !options.unique_clips && working.size() > gap_count) {
    working = sample_evenly(working, gap_count);
  }
  // Must follow the sampling, which may have shrunk the list, and precede the move that empties
  // it.
  const std::size_t start_counter = initial_pick_counter(working.size(), options, rng);

  SequenceState state = fill_gaps(cuts, clips_info, std::move(working), start_counter, options, rng);
  log_summary(log, state);
  return std::move(state.entries);
}

long long run_picture_to_music_end(std::vector<EditEntry>& entries, const std::vector<ClipInfo>& clips_info,
                                   long long music_frames, const EditSequenceOptions& options) {
  if (entries.empty()) return 0;
  long long picture = 0;
  for (const auto& entry : entries) picture += entry.timeline_frames;
  if (picture >= music_frames) return 0;
  const long long missing = music_frames - picture;

  EditEntry& last = entries.back();
  // Entries carry a path and no index, so among records sharing a path the first one supplies the
  // length and rate.
  const auto clip = std::find_if(clips_info.begin(), clips_info.end(),
                                 [&last](const ClipInfo& info) { return info.path == last.path; });
  if (clip == clips_info.end()) return missing;
  const double timeline_fps = options.timeline_fps;
  const double rate = last.clip_fps > 0.0 ? last.clip_fps : effective_clip_rate(*clip, timeline_fps);
  const long long needed = last.timeline_frames + missing;
  // Enough source frames both for the whole-frame length and for the exact
  // length that the timeline plays at 100% speed.
  const long long length = source_length(needed, rate, timeline_fps);
  // 99 timeline frames at 24 fps on a 30 fps timeline take 79.2 source frames, so this is 80 even
  // where length comes out as 79.
  const auto exact = static_cast<long long>(std::ceil(static_cast<double>(needed) * rate / timeline_fps));
  const long long trimmed_end = clip->frames - trim_frames(options.trim_end_s, rate);
  // With 1000 frames at 25 fps and a 1 s tail trim, an entry ending at 975 or before may grow to
  // 975, one ending at 980 to 1000.
  const long long limit = last.endFrame <= trimmed_end ? trimmed_end : clip->frames;
  // All or nothing: the entry is still untouched here, so a clip that is too short leaves it as it
  // was.
  if (last.startFrame + std::max(length, exact) > limit) return missing;
  last.endFrame = last.startFrame + length;
  last.timeline_frames = needed;
  return 0;
}

}  // namespace kestrun

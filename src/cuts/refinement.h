#pragma once

// Refinement of the chosen cut frames, in four steps that always run in this
// order: sensitivity scaling, humanize, flow adjustments and the timeline
// extension. Between the first two the slow mode is decided and a summary
// line logged.
//
// Every random draw comes from the job generator, in the order the steps run:
// humanize first, then the flow adjustments. Frames are whole frames at the
// song's timeline rate; "rounded" below means to the nearest whole number with
// halves to the even one, "truncated" toward zero.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "app/core/choices.h"
#include "app/core/job_random.h"
#include "app/core/types.h"
#include "cuts/song_facts.h"

namespace kestrun {

using CutFrames = std::vector<long long>;

// Patterns that put the refinement in slow mode when the user selected them:
// humanize then ornaments from the bar starts only, and the flow adjustments
// are left out.
inline constexpr std::array<CutPattern, 4> SLOW_PATTERNS = {CutPattern::wedding, CutPattern::every_bar,
                                                            CutPattern::half_time, CutPattern::slow_to_fast};

bool is_slow_pattern(CutPattern pattern);

// 2 ^ ((sensitivity - 0.5) * 4): 0.25 at sensitivity 0, 1 at 0.5, 4 at 1.
double sensitivity_factor(double sensitivity);

// Fewer or more cuts by the sensitivity. Below factor 1 (and with more than
// one cut) the cuts at positions 0, step, 2 * step, ... stay, step being
// 1 / factor rounded (at least 1). Above factor 1 (with at least two cuts)
// factor - 1, rounded, evenly spaced frames (truncated) go into every gap
// between neighbours in list order; the result is not deduplicated, so cuts
// closer than the number of inserts plus one repeat frames.
CutFrames scale_by_sensitivity(const CutFrames& cuts, double sensitivity);

// "Cut frames: {count} (sens {sensitivity:.2f} ×{factor:.2f}), Markers: {markers}, slow_mode={True|False}".
std::string cut_summary_line(std::size_t cut_count, double sensitivity, std::size_t marker_count,
                             bool slow_mode);

struct HumanizeOptions {
  double intensity = 1.0;  // 0..1; scales the ornament chance 0.45 and the skip chance 0.18
  bool slow_mode = false;  // ornaments from the bar pool only
};

// Breaks the regularity of the grid, for three cuts or more (repeated frames
// counted; fewer cuts pass unchanged and nothing is logged). Walking the
// sorted cuts, each cut but the first and the last may be skipped, and each
// cut that stays may gain one ornament strictly between it and the next
// sorted cut (999 frames for the last): a bar start, a beat or a subdivision
// point that is not a cut, chosen by the energy of the nearest beat. Draws,
// per cut: the skip draw; for a cut that stays the ornament draw; and the
// pick when there is a candidate. Returns the distinct frames, ascending, and
// logs "Humanize (×{intensity}): bar=.. beat=.. sub=.. ornaments, -{skips}
// skips → {count} cuts".
CutFrames humanize_cuts(const CutFrames& cuts, const SongFacts& song, const HumanizeOptions& options,
                        JobRandom& rng, const LogSink& log);

// Whether the flow adjustments run: never in slow mode, otherwise when the
// song has a drop, a build-up or a beat whose vocal probability is above 0.7.
bool flow_adjustments_apply(const SongFacts& song, bool slow_mode);

// Follows the song's flow on the distinct cuts: bursts of cuts in the half
// second before every drop (five frames, 0.1 s apart, the drop itself
// excluded, frames above 0 only), beats taken as cuts through every
// build-up with a chance rising from 0 at its start to 0.8 at its end (one
// draw per beat of the range that is not yet a cut), then cuts dropped with
// chance 0.3 where the nearest beat's vocal probability is above 0.75 (one
// draw per such cut). Returns the frames ascending and logs "Flow: +{bursts}
// drop bursts, +{buildup} build-up cuts, -{vocal} vocal-respect → {count}
// cuts".
CutFrames adjust_cuts_to_flow(const CutFrames& cuts, const SongFacts& song, JobRandom& rng,
                              const LogSink& log);

// The last timeline frame the music reaches: its duration at the timeline
// rate, truncated.
long long music_end_frame(const SongFacts& song);

// Appends cuts after the last one when there are more clips than segments
// (cuts - 1), spaced by the average interval of the list (rounded
// multiples of it from the last cut), as long as they stay within
// `music_end`. Logs how many segments were added and how many clips do not
// fit.
CutFrames extend_timeline(CutFrames cuts, std::size_t clip_count, long long music_end, const LogSink& log);

struct RefinementOptions {
  double sensitivity = 0.5;                              // 0..1; 0.5 keeps the cut count
  CutPattern selected_pattern = CutPattern::energy_map;  // the user's pattern: decides the slow mode
  bool humanize = false;
  double humanize_intensity = 1.0;  // 0..1
  std::size_t clip_count = 0;       // clips of the job, for the timeline extension
  std::size_t marker_count = 0;     // timeline markers, shown in the summary line
};

// The four steps in order, with the summary line after the sensitivity
// scaling.
CutFrames refine_cuts(const CutFrames& cuts, const SongFacts& song, const RefinementOptions& options,
                      JobRandom& rng, const LogSink& log);

namespace detail {

// Index of the value nearest to `x` in an ascending list, the earliest one on
// a tie; the list must not be empty.
std::size_t nearest_index(std::span<const long long> ascending, long long x);
std::size_t nearest_index(std::span<const double> ascending, double x);

}  // namespace detail

}  // namespace kestrun

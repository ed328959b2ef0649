/*
 * Reworks a list of cut frames chosen from the music. refine_cuts passes it through the steps:
 * scaling thins or fills it, humanize_cuts skips cuts and adds ornaments, adjust_cuts_to_flow
 * reacts to drops, build-ups and voice, and extend_timeline appends segments for spare clips. The
 * steps share one JobRandom, so an added, removed or reordered draw shifts the outcome of the
 * later ones. Beat frames, beat times, energy and vocal values are matched by index.
 */
#include "cuts/refinement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "app/core/numeric.h"
#include "app/core/text_format.h"

namespace kestrun {

namespace {

void emit(const LogSink& log, const std::string& line) {
  if (log) log(line);
}

CutFrames ascending_distinct(CutFrames frames) {
  std::sort(frames.begin(), frames.end());
  // unique removes only neighbouring repeats, which is why the sort has to come first.
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}

// The value at `index`, or 0.5 (neutral) when the list holds none there.
double value_or_neutral(std::span<const double> values, std::size_t index) {
  return index < values.size() ? values[index] : 0.5;
}

template <class T>
std::size_t nearest_in(std::span<const T> values, T x) {
  // Distances fall up to the last value below x and rise from the first value
  // at or above it, so the nearest is one of those two; equal distances
  // before it (repeated values) lead back to the earliest.
  const std::size_t n = values.size();
  // Subtracts the smaller from the larger value, so one expression serves both whole frames and
  // seconds.
  const auto distance = [&](std::size_t k) { return values[k] >= x ? values[k] - x : x - values[k]; };
  const auto i = static_cast<std::size_t>(std::lower_bound(values.begin(), values.end(), x) - values.begin());
  std::size_t best = i < n ? i : n - 1;
  // The <= gives a tie to the lower value: for {10, 20} and x = 15, i is 1, both distances are 5
  // and index 0 wins. With x above every value, i equals n and the last value is taken.
  if (i > 0 && (i == n || distance(i - 1) <= distance(i))) best = i - 1;
  while (best > 0 && distance(best - 1) == distance(best)) --best;
  return best;
}

// Frames of `frames` that are not cuts, distinct and ascending.
CutFrames pool_outside(CutFrames frames, const std::set<long long>& cuts) {
  frames = ascending_distinct(std::move(frames));
  std::erase_if(frames, [&](long long f) { return cuts.contains(f); });
  return frames;
}

// Tallies for the humanize log line; they do not influence which cuts are made.
struct OrnamentCounts {
  int bar = 0;
  int beat = 0;
  int sub = 0;
  int skip = 0;
};

// Energy of the beat whose frame is nearest to `frame`; 0.5 without beats or
// without a value for that beat.
double local_energy(const SongFacts& song, long long frame) {
  if (song.beat_frames.empty()) return 0.5;
  // The index found among the beat frames is used directly in the energy list, so both must keep
  // the same beat order.
  return value_or_neutral(song.energy, detail::nearest_index(song.beat_frames, frame));
}

// Vocal probability of the beat whose time is nearest to the frame's time;
// 0.5 without beats or without a value for that beat.
double voice_level(const SongFacts& song, long long frame) {
  if (song.beat_times.empty()) return 0.5;
  const double t = static_cast<double>(frame) / song.timeline_fps;
  return value_or_neutral(song.vocal, detail::nearest_index(song.beat_times, t));
}

// Adds a cut in the half second before every drop: five frames 0.1 s apart,
// the drop instant excluded, frames above 0 only. Returns how many were new.
int add_drop_bursts(std::set<long long>& cuts, const SongFacts& song) {
  int added = 0;
  for (double drop : song.drops) {
    const double from = drop - 0.5;
    for (int k = 0; k < 5; ++k) {
      // k / 5 stays below 1, which keeps the drop itself out: a drop at 10.0 s gives 9.5, 9.6,
      // 9.7, 9.8 and 9.9 s.
      const double t = from + (drop - from) * (static_cast<double>(k) / 5.0);
      const long long frame = time_to_frame(t, song.timeline_fps);
      if (frame > 0 && cuts.insert(frame).second) ++added;
    }
  }
  return added;
}

// Takes the beats of every build-up as cuts with a chance that rises from 0
// at its start to 0.8 at its end; one draw per beat of the range that was
// not a cut when the range was taken up. Returns how many cuts were new.
int add_buildup_cuts(std::set<long long>& cuts, const SongFacts& song, JobRandom& rng) {
  int added = 0;
  const double fps = song.timeline_fps;
  for (const auto& [start, end] : song.buildups) {
    const double duration = end - start;
    // Written as a negation so that a NaN duration is skipped too; it also protects the division
    // by duration below.
    if (!(duration > 0.0)) continue;
    const long long first = time_to_frame(start, fps);
    const long long last = time_to_frame(end, fps);
    CutFrames candidates;
    for (long long b : song.beat_frames) {
      // Beats that a drop burst has already turned into cuts are left out here and therefore use
      // up no draw.
      if (b >= first && b <= last && !cuts.contains(b)) candidates.push_back(b);
    }
    for (long long b : candidates) {
      // For a build-up from 10 s to 20 s, a beat at 15 s has progress 0.5 and so becomes a cut
      // when its draw is below 0.4.
      const double progress = (static_cast<double>(b) / fps - start) / duration;
      const double draw = rng.uniform();
      if (draw < 0.8 * progress && cuts.insert(b).second) ++added;
    }
  }
  return added;
}

}  // namespace

namespace detail {

std::size_t nearest_index(std::span<const long long> ascending, long long x) {
  return nearest_in(ascending, x);
}
std::size_t nearest_index(std::span<const double> ascending, double x) { return nearest_in(ascending, x); }

}  // namespace detail

bool is_slow_pattern(CutPattern pattern) {
  return std::find(SLOW_PATTERNS.begin(), SLOW_PATTERNS.end(), pattern) != SLOW_PATTERNS.end();
}

double sensitivity_factor(double sensitivity) { return std::pow(2.0, (sensitivity - 0.5) * 4.0); }

CutFrames scale_by_sensitivity(const CutFrames& cuts, double sensitivity) {
  const double factor = sensitivity_factor(sensitivity);
  if (factor < 1.0 && cuts.size() > 1) {
    // Sensitivity 0.25 gives factor 0.5 and step 2, so every second cut stays. At 0.4 the factor
    // is about 0.76, 1 / factor rounds to 1 and the whole list stays.
    const auto step = static_cast<std::size_t>(std::max(1LL, round_half_even(1.0 / factor)));
    CutFrames kept;
    for (std::size_t i = 0; i < cuts.size(); i += step) kept.push_back(cuts[i]);
    return kept;
  }
  if (factor > 1.0 && cuts.size() >= 2) {
    // Sensitivity 0.75 gives factor 2 and one insert per gap, 1.0 gives three. At 0.6 the factor
    // is about 1.32, which rounds to no insert, and the list is returned as it came.
    const long long inserts = round_half_even(factor - 1.0);
    if (inserts <= 0) return cuts;
    CutFrames denser;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const long long a = cuts[i];
      const long long b = cuts[i + 1];
      denser.push_back(a);
      for (long long j = 1; j <= inserts; ++j) {
        // With a = 100, b = 110 and three inserts the offsets are 2.5, 5 and 7.5, giving frames
        // 102, 105 and 107.
        const double offset = static_cast<double>(j * (b - a)) / static_cast<double>(inserts + 1);
        denser.push_back(static_cast<long long>(std::trunc(static_cast<double>(a) + offset)));
      }
    }
    denser.push_back(cuts.back());
    return denser;
  }
  // Reached at factor 1 or with a list too short to scale; order and repeats are left alone.
  return cuts;
}

std::string cut_summary_line(std::size_t cut_count, double sensitivity, std::size_t marker_count,
                             bool slow_mode) {
  return fmt::format("Cut frames: {} (sens {:.2f} ×{:.2f}), Markers: {}, slow_mode={}", cut_count,
                     sensitivity, sensitivity_factor(sensitivity), marker_count, bool_word(slow_mode));
}

CutFrames humanize_cuts(const CutFrames& cuts, const SongFacts& song, const HumanizeOptions& options,
                        JobRandom& rng, const LogSink& log) {
  if (cuts.size() < 3) return cuts;
  const double ornament_chance = 0.45 * options.intensity;
  const double skip_chance = 0.18 * options.intensity;

  CutFrames sorted = cuts;
  std::sort(sorted.begin(), sorted.end());
  // Built from all cuts before any is skipped, so a skipped frame cannot come back as an ornament
  // through one of the pools.
  const std::set<long long> cut_set(sorted.begin(), sorted.end());
  CutFrames subdivision_frames;
  for (double t : song.subdivision_times) subdivision_frames.push_back(time_to_frame(t, song.timeline_fps));
  const CutFrames bar_pool = pool_outside({song.bar_frames.begin(), song.bar_frames.end()}, cut_set);
  const CutFrames beat_pool = pool_outside({song.beat_frames.begin(), song.beat_frames.end()}, cut_set);
  const CutFrames sub_pool = pool_outside(std::move(subdivision_frames), cut_set);

  OrnamentCounts counts;
  CutFrames kept;
  const std::size_t n = sorted.size();
  for (std::size_t p = 0; p < n; ++p) {
    const long long c = sorted[p];
    const long long next = p + 1 < n ? sorted[p + 1] : c + 999;
    // Drawn for the first and last cut as well, although the test below never skips them; moving
    // the draw behind that test would shift all later ones.
    const double skip_draw = rng.uniform();
    if (skip_draw < skip_chance && p > 0 && p + 1 < n) {
      ++counts.skip;
      continue;
    }
    kept.push_back(c);

    const double energy = local_energy(song, c);
    // Pool and counter have to change together, or the log would credit ornaments to the wrong
    // kind.
    const CutFrames* pool = &bar_pool;
    int* counter = &counts.bar;
    if (energy < 0.4 || options.slow_mode) {
      // quiet stretches and slow patterns: bar starts only
    } else if (energy < 0.7) {
      pool = &beat_pool;
      counter = &counts.beat;
    } else {
      // Without free subdivision points the beats step in, but such ornaments are still counted as
      // sub.
      pool = sub_pool.empty() ? &beat_pool : &sub_pool;
      counter = &counts.sub;
    }
    const double ornament_draw = rng.uniform();
    if (ornament_draw < ornament_chance) {
      // The half-open range from..to holds the pool frames strictly between c and next: for c =
      // 100, next = 150 and a pool of {90, 120, 140, 160} it holds 120 and 140. For a repeated cut
      // next equals c, the range is empty and no pick is drawn.
      const auto from = std::upper_bound(pool->begin(), pool->end(), c);
      const auto to = std::lower_bound(from, pool->end(), next);
      if (from < to) {
        kept.push_back(
            *(from + static_cast<std::ptrdiff_t>(rng.pick_index(static_cast<std::uint64_t>(to - from)))));
        ++*counter;
      }
    }
  }
  CutFrames result = ascending_distinct(std::move(kept));
  emit(log, fmt::format("Humanize (×{:.2f}): bar={} beat={} sub={} ornaments, -{} skips → {} cuts",
                        options.intensity, counts.bar, counts.beat, counts.sub, counts.skip, result.size()));
  return result;
}

// The 0.7 here only decides whether the step runs; adjust_cuts_to_flow drops cuts only above 0.75.
// A song whose sole trigger is a vocal value of 0.72 runs the step and loses no cut.
bool flow_adjustments_apply(const SongFacts& song, bool slow_mode) {
  if (slow_mode) return false;
  return !song.drops.empty() || !song.buildups.empty() ||
         std::any_of(song.vocal.begin(), song.vocal.end(), [](double v) { return v > 0.7; });
}

CutFrames adjust_cuts_to_flow(const CutFrames& cuts, const SongFacts& song, JobRandom& rng,
                              const LogSink& log) {
  std::set<long long> cut_set(cuts.begin(), cuts.end());
  // Bursts go in before the build-ups, which skip frames already in the set; swapping the two
  // calls would change the number of draws.
  const int bursts = add_drop_bursts(cut_set, song);
  const int buildup = add_buildup_cuts(cut_set, song, rng);

  int vocal = 0;
  CutFrames kept;
  for (long long f : cut_set) {
    // The short-circuit spends a draw only on cuts with a strong voice, in ascending frame order.
    // Cuts just added by the bursts and build-ups can be dropped too, as can the first and last.
    if (voice_level(song, f) > 0.75 && rng.uniform() < 0.3) {
      ++vocal;
      continue;
    }
    kept.push_back(f);
  }
  emit(log, fmt::format("Flow: +{} drop bursts, +{} build-up cuts, -{} vocal-respect → {} cuts", bursts,
                        buildup, vocal, kept.size()));
  return kept;
}

long long music_end_frame(const SongFacts& song) {
  return time_to_frame(song.analysed_duration_s, song.timeline_fps);
}

// Example: cuts {0, 40, 100} are two segments averaging 50 frames. Five clips need three more, at
// 150, 200 and 250; with music_end 210 two are added and one clip is reported as not fitting.
CutFrames extend_timeline(CutFrames cuts, std::size_t clip_count, long long music_end, const LogSink& log) {
  const std::size_t segments = cuts.size() >= 2 ? cuts.size() - 1 : 0;
  if (segments == 0 || clip_count <= segments) return cuts;
  const double average = static_cast<double>(cuts.back() - cuts.front()) / static_cast<double>(segments);
  // An average of 0, when first and last cut are the same frame, would append that frame again and
  // again.
  if (!(average > 0.0)) return cuts;

  const std::size_t needed = clip_count - segments;
  const long long last = cuts.back();
  std::size_t added = 0;
  for (std::size_t k = 1; k <= needed; ++k) {
    // Each frame is computed from the last original cut rather than the previous addition, so
    // rounding errors do not add up.
    const long long frame = last + round_half_even(average * static_cast<double>(k));
    if (frame > music_end) break;
    cuts.push_back(frame);
    ++added;
  }
  if (added > 0)
    emit(log, fmt::format("Extended timeline: +{} segments (up to the end of the music)", added));
  if (added < needed) {
    emit(log, fmt::format("{} clips do not fit the song: the video ends with the music", needed - added));
  }
  return cuts;
}

CutFrames refine_cuts(const CutFrames& cuts, const SongFacts& song, const RefinementOptions& options,
                      JobRandom& rng, const LogSink& log) {
  CutFrames refined = scale_by_sensitivity(cuts, options.sensitivity);
  // Slow mode follows the pattern the user selected, even when the cuts passed in came from
  // patterns chosen by mood.
  const bool slow_mode = is_slow_pattern(options.selected_pattern);
  emit(log, cut_summary_line(refined.size(), options.sensitivity, options.marker_count, slow_mode));
  if (options.humanize)
    refined = humanize_cuts(refined, song, {options.humanize_intensity, slow_mode}, rng, log);
  if (flow_adjustments_apply(song, slow_mode)) refined = adjust_cuts_to_flow(refined, song, rng, log);
  // Extension comes last because it compares the clips with the segments left after all other
  // changes.
  return extend_timeline(std::move(refined), options.clip_count, music_end_frame(song), log);
}

}  // namespace kestrun

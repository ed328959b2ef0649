/*
 * Decides which pattern cuts which stretch of the song and leaves the cutting itself to
 * apply_cut_pattern. choose_cut_frames is the entry: pattern_choice sends it to cut_per_bar, to
 * cut_per_section or to one pattern over the whole song. For a bar, section_scores and blend_moods
 * turn its section into one or two weighted moods, a draw picks the mood, the bar's energy selects
 * the pool and a second draw picks the pattern. The same JobRandom passes through all of this, so
 * the order of the draws shapes the result.
 */
#include "cuts/mood_patterns.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "app/core/errors.h"
#include "app/core/numeric.h"
#include "cuts/cut_patterns.h"

namespace kestrun {

namespace {

using Frames = std::vector<long long>;

// An empty sink is allowed and drops the line.
void emit(const LogSink& log, const std::string& line) {
  if (log) log(line);
}

Frames ascending_distinct(Frames frames) {
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}

// Frames f with from <= f < to, in list order.
Frames frames_within(std::span<const long long> frames, long long from, long long to) {
  Frames inside;
  for (long long f : frames) {
    // The end is exclusive, so a frame on the border of two adjoining ranges belongs to the later
    // one only.
    if (f >= from && f < to) inside.push_back(f);
  }
  return inside;
}

// The section that holds `t`: the first with start <= t < end, else the last.
const SectionMood& section_at(std::span<const SectionMood> sections, double t) {
  for (const auto& section : sections) {
    if (section.start <= t && t < section.end) return section;
  }
  // Also reached for a time before the first section or in a gap between two. The list must not be
  // empty; cut_per_bar checks that before its loop.
  return sections.back();
}

// The energy values of the beats whose times lie in [from, to), in beat
// order; beats without a value are left out.
std::vector<double> energies_between(const SongFacts& song, double from, double to) {
  std::vector<double> values;
  for (std::size_t g = 0; g < song.beat_times.size(); ++g) {
    const double t = song.beat_times[g];
    if (t >= from && t < to && g < song.energy.size()) values.push_back(song.energy[g]);
  }
  return values;
}

// The list must not be empty, since the sum is divided by its size; the caller substitutes 0.5 in
// that case.
double mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// The moods of `scores` by falling score, ties in the table's order.
std::vector<MoodScore> by_falling_score(std::span<const MoodScore> scores) {
  std::vector<MoodScore> ranked(scores.begin(), scores.end());
  // The stable sort keeps equal scores in the order they came in, which decides the top mood on a
  // tie.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const MoodScore& a, const MoodScore& b) { return a.score > b.score; });
  return ranked;
}

}  // namespace

CutPattern mood_pattern(Mood mood) {
  for (const auto& entry : MOOD_TO_PATTERN) {
    if (entry.mood == mood) return entry.pattern;
  }
  return CutPattern::every_beat;  // not reached: every mood has an entry
}

std::span<const CutPattern> pattern_pool(Mood mood, EnergyLevel level) {
  // Taken by reference because patterns() points into the pool's own array: a span into a local
  // copy would dangle after the return.
  for (const auto& pool : PATTERN_POOLS) {
    if (pool.mood == mood && pool.level == level) return pool.patterns();
  }
  return {};  // not reached: every mood and level has a pool
}

std::vector<MoodWeight> blend_moods(std::span<const MoodScore> scores_dict, double confidence) {
  if (scores_dict.empty()) return {};
  if (scores_dict.size() == 1) return {{scores_dict.front().mood, 1.0}};
  const std::vector<MoodScore> ranked = by_falling_score(scores_dict);
  if (confidence >= 0.7) return {{ranked[0].mood, 1.0}};
  const double s1 = ranked[0].score;
  const double s2 = ranked[1].score;
  // Scores of 0.6 and 0.2 give weights of 0.75 and 0.25; a third mood is dropped whatever its
  // score.
  const double total = s1 + s2 > 0.0 ? s1 + s2 : 1.0;
  return {{ranked[0].mood, s1 / total}, {ranked[1].mood, s2 / total}};
}

std::vector<MoodScore> section_scores(const SectionMood& section) {
  std::vector<MoodScore> scores;
  // Walking the key table and not the section's map puts the scores in table order, which
  // blend_moods relies on for ties.
  for (const auto& entry : MOOD_KEY_TABLE) {
    const auto found = section.scores.find(std::string(entry.key));
    if (found != section.scores.end()) scores.push_back({entry.value, found->second});
  }
  if (!scores.empty()) return scores;
  // The section's own mood text is parsed only when no score key matched, so an unknown text does
  // no harm beside usable scores.
  const std::optional<Mood> own = parse_mood(section.mood);
  if (!own) {
    throw KestrunError(ErrorKind::invalid_value, fmt::format("section {:.1f}-{:.1f}s: \"{}\" is not a mood",
                                                             section.start, section.end, section.mood));
  }
  return {{*own, 1.0}};
}

std::string bar_pattern_entry(CutPattern pattern, Mood mood, EnergyLevel level) {
  return fmt::format("{}({},{})", key_of(pattern), key_of(mood).substr(0, 3),
                     level == EnergyLevel::high ? 'h' : 'l');
}

std::string bar_patterns_line(std::span<const std::string> entries) {
  if (entries.size() <= 12) return fmt::format("Bar patterns: {}", fmt::join(entries, " | "));
  // Above 12 entries the first six and last three cannot overlap: with 13, four are left out.
  return fmt::format("Bar patterns: {} ... {} ({} total)", fmt::join(entries.first(6), " | "),
                     fmt::join(entries.last(3), " | "), entries.size());
}

// Works bar by bar in a fixed order of draws: mood, pattern, then whatever the engine draws.
// Moving, adding or skipping a draw changes the choices for all later bars.
PerBarCuts cut_per_bar(const SongFacts& song, JobRandom& rng, const LogSink& log) {
  if (song.section_moods.empty()) {
    throw KestrunError(ErrorKind::invalid_value, "the per-bar pattern choice needs section moods");
  }
  emit(log, "Per-bar dynamic mood+energy (creative randomization)");
  PerBarCuts result;
  const double fps = song.timeline_fps;
  for (std::size_t i = 0; i < song.bar_times.size(); ++i) {
    const double start = song.bar_times[i];
    const SectionMood& section = section_at(song.section_moods, start);
    const std::vector<MoodWeight> blend = blend_moods(section_scores(section), section.confidence);

    // The last bar has no successor to end it, so it is taken to last 4 seconds: one that starts
    // at 118.0 ends at 122.0.
    const double end = i + 1 < song.bar_times.size() ? song.bar_times[i + 1] : start + 4.0;
    std::vector<double> energy = energies_between(song, start, end);
    // A bar without energy values counts as 0.5 and therefore as low, because high needs more than
    // 0.5.
    const double bar_energy = energy.empty() ? 0.5 : mean(energy);
    const EnergyLevel level = bar_energy > 0.5 ? EnergyLevel::high : EnergyLevel::low;

    std::vector<double> weights;
    weights.reserve(blend.size());
    for (const auto& entry : blend) weights.push_back(entry.weight);
    const Mood mood = blend[rng.weighted_index(weights)].mood;
    const std::span<const CutPattern> pool = pattern_pool(mood, level);
    // Both draws come before the test for beats, so a bar without beats still uses them up and
    // still gets its log entry.
    const CutPattern pattern = pool[rng.pick_index(pool.size())];

    const long long from = time_to_frame(start, fps);
    const long long to = time_to_frame(end, fps);
    const Frames beats = frames_within(song.beat_frames, from, to);
    if (!beats.empty()) {
      // Energies are selected by seconds and beats by frames, so rounding at a bar's edge can
      // leave beats here without any value.
      if (energy.empty()) energy = {0.5};
      // The engine sees this bar alone, so positions count from its first beat and every_bar
      // yields the single frame `from`. On four beats, buildup takes the first, third and fourth,
      // plus upbeats from the fourth on.
      const Frames cuts =
          apply_cut_pattern(beats, frames_within(song.upbeat_frames, from, to), pattern, energy, {from}, rng);
      result.cuts.insert(result.cuts.end(), cuts.begin(), cuts.end());
    }
    result.bar_patterns.push_back(bar_pattern_entry(pattern, mood, level));
  }
  // Needed even though bars come in order: every_beat, half_time and wedding pass duplicate input
  // frames through.
  result.cuts = ascending_distinct(std::move(result.cuts));
  emit(log, bar_patterns_line(result.bar_patterns));
  return result;
}

// The patterns in the mood table draw nothing, but `fallback` may be random_energy_fast, which is
// why the generator is passed in.
std::vector<long long> cut_per_section(const SongFacts& song, CutPattern fallback, JobRandom& rng,
                                       const LogSink& log) {
  emit(log, "Auto pattern per sezione (dynamic mood)");
  const double fps = song.timeline_fps;
  Frames all;
  for (const auto& section : song.section_moods) {
    const std::optional<Mood> mood = parse_mood(section.mood);
    const CutPattern pattern = mood ? mood_pattern(*mood) : fallback;
    const long long from = time_to_frame(section.start, fps);
    const long long to = time_to_frame(section.end, fps);
    Frames beats;
    std::vector<double> energy;
    // Beats and energies are gathered in one pass so that equal positions in both lists mean the
    // same beat. When the song's energy list is short, only beats at the end lack a value.
    for (std::size_t g = 0; g < song.beat_frames.size(); ++g) {
      const long long f = song.beat_frames[g];
      if (f < from || f >= to) continue;
      beats.push_back(f);
      if (g < song.energy.size()) energy.push_back(song.energy[g]);
    }
    // The engine would return no cuts here anyway; skipping keeps a line with 0 cuts out of the
    // log.
    if (beats.empty()) continue;
    // Counting starts anew in each section: wedding takes the section's first, fifth and ninth
    // beat, wherever these fall in the song.
    const Frames cuts = apply_cut_pattern(beats, frames_within(song.upbeat_frames, from, to), pattern, energy,
                                          frames_within(song.bar_frames, from, to), rng);
    emit(log, fmt::format("  → {} → {}: {} cuts", section.mood, key_of(pattern), cuts.size()));
    all.insert(all.end(), cuts.begin(), cuts.end());
  }
  // Sections that overlap can cut on the same frame, which is kept once.
  return ascending_distinct(std::move(all));
}

PatternChoice pattern_choice(const PatternChoiceOptions& options, const SongFacts& song) {
  const bool moods = !song.section_moods.empty();
  // Per-bar wins when both options are on. Without bars it falls through, and auto_mood can still
  // give a pattern per section.
  if (options.per_bar_dynamic && moods && !song.bar_times.empty()) return PatternChoice::per_bar;
  if (options.auto_mood && moods) return PatternChoice::per_section;
  return PatternChoice::fixed;
}

CutChoice choose_cut_frames(const SongFacts& song, const PatternChoiceOptions& options, JobRandom& rng,
                            const LogSink& log) {
  switch (pattern_choice(options, song)) {
    case PatternChoice::per_bar: {
      PerBarCuts per_bar = cut_per_bar(song, rng, log);
      return {std::move(per_bar.cuts), std::move(per_bar.bar_patterns)};
    }
    case PatternChoice::per_section:
      // No value, unlike an empty list, tells the caller that the per-bar choice did not run.
      return {cut_per_section(song, options.selected, rng, log), std::nullopt};
    case PatternChoice::fixed:
      break;
  }
  emit(log, fmt::format("Pattern: {}", key_of(options.selected)));
  const Frames beats(song.beat_frames.begin(), song.beat_frames.end());
  const Frames upbeats(song.upbeat_frames.begin(), song.upbeat_frames.end());
  const Frames bars(song.bar_frames.begin(), song.bar_frames.end());
  const std::vector<double> energy(song.energy.begin(), song.energy.end());
  // Here the engine gets the whole song at once, so buildup, for example, rises once over its full
  // length.
  return {apply_cut_pattern(beats, upbeats, options.selected, energy, bars, rng), std::nullopt};
}

}  // namespace kestrun

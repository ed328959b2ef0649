#pragma once

// The choice of the cut frames: by the user's pattern over the whole song, or
// by the mood of the music, once per song section or anew for every bar from
// the section's moods, the bar's energy and chance.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/choices.h"
#include "app/core/job_random.h"
#include "app/core/moods.h"
#include "app/core/types.h"
#include "cuts/song_facts.h"

namespace kestrun {

struct MoodPattern {
  Mood mood;
  CutPattern pattern;
};

// The pattern of a whole section, by its mood. None of them draws random numbers.
inline constexpr std::array<MoodPattern, 6> MOOD_TO_PATTERN = {{
    {Mood::energetic, CutPattern::every_beat},
    {Mood::aggressive, CutPattern::every_beat},
    {Mood::epic, CutPattern::buildup},
    {Mood::happy, CutPattern::beat_upbeat},
    {Mood::melancholic, CutPattern::half_time},
    {Mood::calm, CutPattern::wedding},
}};

// A bar's energy level: high above a mean energy of 0.5, low up to it.
enum class EnergyLevel { high, low };

// The patterns one bar of a mood and level may get. The order matters: the
// pick draws an index into it.
struct PatternPool {
  Mood mood;
  EnergyLevel level;
  std::array<CutPattern, 3> slots;  // the first `size` are the pool
  std::size_t size;

  constexpr std::span<const CutPattern> patterns() const { return {slots.data(), size}; }
};

inline constexpr std::array<PatternPool, 12> PATTERN_POOLS = {{
    {Mood::energetic,
     EnergyLevel::high,
     {CutPattern::every_beat, CutPattern::random_energy_fast, CutPattern::beat_upbeat},
     3},
    {Mood::energetic,
     EnergyLevel::low,
     {CutPattern::half_time, CutPattern::beat_upbeat, CutPattern::fast_to_slow},
     3},
    {Mood::aggressive,
     EnergyLevel::high,
     {CutPattern::every_beat, CutPattern::beat_upbeat, CutPattern::random_energy_fast},
     3},
    {Mood::aggressive, EnergyLevel::low, {CutPattern::every_beat, CutPattern::half_time}, 2},
    {Mood::epic,
     EnergyLevel::high,
     {CutPattern::buildup, CutPattern::every_beat, CutPattern::random_energy_fast},
     3},
    {Mood::epic, EnergyLevel::low, {CutPattern::half_time, CutPattern::slow_to_fast}, 2},
    {Mood::happy,
     EnergyLevel::high,
     {CutPattern::beat_upbeat, CutPattern::every_beat, CutPattern::random_energy_fast},
     3},
    {Mood::happy, EnergyLevel::low, {CutPattern::half_time, CutPattern::beat_upbeat}, 2},
    {Mood::melancholic,
     EnergyLevel::high,
     {CutPattern::half_time, CutPattern::every_bar, CutPattern::wedding},
     3},
    {Mood::melancholic, EnergyLevel::low, {CutPattern::wedding, CutPattern::half_time}, 2},
    {Mood::calm, EnergyLevel::high, {CutPattern::half_time, CutPattern::beat_upbeat}, 2},
    {Mood::calm, EnergyLevel::low, {CutPattern::wedding, CutPattern::every_bar}, 2},
}};

// The section pattern of a mood.
CutPattern mood_pattern(Mood mood);

// The pool of a mood and level; every pair has one.
std::span<const CutPattern> pattern_pool(Mood mood, EnergyLevel level);

struct MoodScore {
  Mood mood;
  double score;
};

struct MoodWeight {
  Mood mood;
  double weight;
};

// One or two moods whose weights add up to 1. A table of a single mood, or a
// confidence of 0.7 or more, gives its top mood alone; otherwise the two top
// moods weighted by their share of the two scores (equal shares of 1 when
// both are 0). `scores_dict` is in mood order, which breaks ties.
std::vector<MoodWeight> blend_moods(std::span<const MoodScore> scores_dict, double confidence);

// The scores of a section record in mood order (keys that name no mood are
// left out), or its own mood with score 1 when it carries none. Throws
// KestrunError (invalid_value) when neither names a mood.
std::vector<MoodScore> section_scores(const SectionMood& section);

// The bar pattern log entry "{pattern}({first three letters of the mood},{h|l})".
std::string bar_pattern_entry(CutPattern pattern, Mood mood, EnergyLevel level);

// "Bar patterns: " with every entry joined by " | ", or, above 12 entries,
// the first six, " ... ", the last three and "({count} total)".
std::string bar_patterns_line(std::span<const std::string> entries);

struct PerBarCuts {
  std::vector<long long> cuts;            // distinct, ascending
  std::vector<std::string> bar_patterns;  // one entry per bar
};

// A pattern for every bar, from the moods of its section (the first that
// holds the bar's start, else the last), the mean energy of its beats and
// two draws: the mood by its blend weight, then one pattern of the mood's
// pool for the bar's level. The pattern engine then cuts the bar's frame
// range (and draws for random_energy_fast). Logs the announcement line and
// the bar patterns line. Throws KestrunError (invalid_value) without section
// moods, or for a section whose mood is unknown and that has no scores.
PerBarCuts cut_per_bar(const SongFacts& song, JobRandom& rng, const LogSink& log);

// Every section cut with the pattern of its mood (`fallback` for a mood text
// that names none) over its frame range; sections without beat frames are
// skipped. Returns the distinct frames, ascending; logs the announcement and
// one line per section cut.
std::vector<long long> cut_per_section(const SongFacts& song, CutPattern fallback, JobRandom& rng,
                                       const LogSink& log);

enum class PatternChoice { per_bar, per_section, fixed };

struct PatternChoiceOptions {
  CutPattern selected = CutPattern::energy_map;  // the user's pattern
  bool auto_mood = false;                        // a pattern per section from its mood
  bool per_bar_dynamic = false;                  // a pattern per bar from moods, energy and chance
};

// Per-bar when asked for with section moods and at least one bar; else
// per-section when asked for with section moods; else the fixed pattern.
PatternChoice pattern_choice(const PatternChoiceOptions& options, const SongFacts& song);

struct CutChoice {
  std::vector<long long> cuts;
  std::optional<std::vector<std::string>> bar_patterns;  // when the per-bar choice ran
};

// The cut frames by the choice above. The fixed pattern logs "Pattern:
// {pattern}" and cuts the whole song.
CutChoice choose_cut_frames(const SongFacts& song, const PatternChoiceOptions& options, JobRandom& rng,
                            const LogSink& log);

}  // namespace kestrun

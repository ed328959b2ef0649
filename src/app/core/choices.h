#pragma once

// The named choices of a job: cut patterns, clip orders, timeline rates, time
// signatures, subdivisions and the corrections of the beats. Inside the program they are enums; their text
// keys appear only at the edges (command line, window, report, seed, log
// lines).

#include <array>
#include <optional>
#include <string_view>

namespace kestrun {

enum class CutPattern {
  energy_map,
  every_beat,
  beat_upbeat,
  half_time,
  every_bar,
  // Reached only through the mood-driven choice.
  buildup,
  wedding,
  random_energy_fast,
  fast_to_slow,
  slow_to_fast,
};

enum class ClipOrder { sequential, random, chronological };

enum class Subdivision { half, triplet, quarter, sextuplet, eighth };

// The timeline rate: detected from the clips, or one of the standard rates.
enum class TimelineRate {
  automatic,
  fps_23_976,
  fps_24,
  fps_25,
  fps_29_97,
  fps_30,
  fps_50,
  fps_59_94,
  fps_60
};

// Beats per bar, over quarter notes.
enum class TimeSignature { two_four, three_four, four_four, five_four, six_four, seven_four };

// A correction of the tracked tempo: the beats as found, twice as many (the
// midpoints added) or half as many (every other beat kept).
enum class TempoScale { unchanged, doubled, halved };

// A correction of the beats' phase: none, or every beat half a beat later.
enum class BeatShift { none, half };

template <class Enum>
struct KeyOf {
  Enum value;
  std::string_view key;
};

inline constexpr std::array<KeyOf<CutPattern>, 10> CUT_PATTERN_KEYS = {{
    {CutPattern::energy_map, "energy_map"},
    {CutPattern::every_beat, "every_beat"},
    {CutPattern::beat_upbeat, "beat_upbeat"},
    {CutPattern::half_time, "half_time"},
    {CutPattern::every_bar, "every_bar"},
    {CutPattern::buildup, "buildup"},
    {CutPattern::wedding, "wedding"},
    {CutPattern::random_energy_fast, "random_energy_fast"},
    {CutPattern::fast_to_slow, "fast_to_slow"},
    {CutPattern::slow_to_fast, "slow_to_fast"},
}};

// In the order the window offers them.
inline constexpr std::array<KeyOf<ClipOrder>, 3> CLIP_ORDER_KEYS = {{
    {ClipOrder::sequential, "sequential"},
    {ClipOrder::random, "random"},
    {ClipOrder::chronological, "chronological"},
}};

// In the order the window offers them.
inline constexpr std::array<KeyOf<Subdivision>, 5> SUBDIVISION_KEYS = {{
    {Subdivision::half, "half"},
    {Subdivision::triplet, "triplet"},
    {Subdivision::quarter, "quarter"},
    {Subdivision::sextuplet, "sextuplet"},
    {Subdivision::eighth, "eighth"},
}};

// In the order the window offers them; the rates as STANDARD_FPS lists them.
inline constexpr std::array<KeyOf<TimelineRate>, 9> TIMELINE_RATE_KEYS = {{
    {TimelineRate::automatic, "Auto"},
    {TimelineRate::fps_23_976, "23.976"},
    {TimelineRate::fps_24, "24"},
    {TimelineRate::fps_25, "25"},
    {TimelineRate::fps_29_97, "29.97"},
    {TimelineRate::fps_30, "30"},
    {TimelineRate::fps_50, "50"},
    {TimelineRate::fps_59_94, "59.94"},
    {TimelineRate::fps_60, "60"},
}};

// In the order the window offers them.
inline constexpr std::array<KeyOf<TimeSignature>, 6> TIME_SIGNATURE_KEYS = {{
    {TimeSignature::two_four, "2/4"},
    {TimeSignature::three_four, "3/4"},
    {TimeSignature::four_four, "4/4"},
    {TimeSignature::five_four, "5/4"},
    {TimeSignature::six_four, "6/4"},
    {TimeSignature::seven_four, "7/4"},
}};

inline constexpr std::array<KeyOf<TempoScale>, 3> TEMPO_SCALE_KEYS = {{
    {TempoScale::unchanged, "1"},
    {TempoScale::doubled, "2"},
    {TempoScale::halved, "0.5"},
}};

inline constexpr std::array<KeyOf<BeatShift>, 2> BEAT_SHIFT_KEYS = {{
    {BeatShift::none, "none"},
    {BeatShift::half, "half"},
}};

struct CutPatternChoice {
  CutPattern pattern;
  std::string_view key;
  std::string_view label;
};

// The patterns a user can pick, in the order the window lists them.
inline constexpr std::array<CutPatternChoice, 5> CUT_PATTERNS = {{
    {CutPattern::energy_map, "energy_map", "Energy Map (Auto)"},
    {CutPattern::every_beat, "every_beat", "Every Beat"},
    {CutPattern::beat_upbeat, "beat_upbeat", "Beat + Upbeat"},
    {CutPattern::half_time, "half_time", "Half Time"},
    {CutPattern::every_bar, "every_bar", "Every Bar (4/4)"},
}};

template <class Enum, std::size_t N>
constexpr std::string_view key_in(const std::array<KeyOf<Enum>, N>& table, Enum value) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry.key;
  }
  return {};
}

template <class Enum, std::size_t N>
constexpr std::optional<Enum> value_in(const std::array<KeyOf<Enum>, N>& table, std::string_view key) {
  for (const auto& entry : table) {
    if (entry.key == key) return entry.value;
  }
  return std::nullopt;
}

constexpr std::string_view key_of(CutPattern value) { return key_in(CUT_PATTERN_KEYS, value); }
constexpr std::string_view key_of(ClipOrder value) { return key_in(CLIP_ORDER_KEYS, value); }
constexpr std::string_view key_of(Subdivision value) { return key_in(SUBDIVISION_KEYS, value); }
constexpr std::string_view key_of(TimelineRate value) { return key_in(TIMELINE_RATE_KEYS, value); }
constexpr std::string_view key_of(TimeSignature value) { return key_in(TIME_SIGNATURE_KEYS, value); }
constexpr std::string_view key_of(TempoScale value) { return key_in(TEMPO_SCALE_KEYS, value); }
constexpr std::string_view key_of(BeatShift value) { return key_in(BEAT_SHIFT_KEYS, value); }

// The value of a text key; absent for a key that names none.
constexpr std::optional<CutPattern> parse_cut_pattern(std::string_view key) {
  return value_in(CUT_PATTERN_KEYS, key);
}
constexpr std::optional<ClipOrder> parse_clip_order(std::string_view key) {
  return value_in(CLIP_ORDER_KEYS, key);
}
constexpr std::optional<Subdivision> parse_subdivision(std::string_view key) {
  return value_in(SUBDIVISION_KEYS, key);
}
constexpr std::optional<TimelineRate> parse_timeline_rate(std::string_view key) {
  return value_in(TIMELINE_RATE_KEYS, key);
}
constexpr std::optional<TimeSignature> parse_time_signature(std::string_view key) {
  return value_in(TIME_SIGNATURE_KEYS, key);
}
constexpr std::optional<TempoScale> parse_tempo_scale(std::string_view key) {
  return value_in(TEMPO_SCALE_KEYS, key);
}
constexpr std::optional<BeatShift> parse_beat_shift(std::string_view key) {
  return value_in(BEAT_SHIFT_KEYS, key);
}

// 2 for 2/4 up to 7 for 7/4.
constexpr int beats_per_bar(TimeSignature value) { return static_cast<int>(value) + 2; }

}  // namespace kestrun

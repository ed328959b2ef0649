/*
 * Builds a compile-time table of setting descriptors and answers questions about a
 * GenerationSettings by walking it. Small constexpr builders fill in descriptors by kind, and the
 * rows of kSettings combine them with `with` to add seed positions, units and README texts. Each
 * descriptor holds pointers to members or captureless functions rather than values, so the same
 * constant table reads any GenerationSettings passed to it. SETTINGS exposes the table;
 * find_setting looks up one row, setting_text turns one value into text, and settings_problems
 * checks values against the options and ranges stored in the rows. The table is constant and needs
 * no set-up call.
 */
#include "app/core/settings.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/text_format.h"

namespace kestrun {

namespace {

// For choices whose keys already read well as labels: each key is used twice, so the window shows
// exactly the text that the command line takes.
template <class Enum, std::size_t N>
constexpr std::array<ChoiceOption, N> keys_as_options(const std::array<KeyOf<Enum>, N>& keys) {
  std::array<ChoiceOption, N> options{};
  for (std::size_t i = 0; i < N; ++i) options[i] = {keys[i].key, keys[i].key};
  return options;
}

// Filled by a lambda called on the spot, because the entries of CUT_PATTERNS hold more than a
// ChoiceOption needs. The size comes from CUT_PATTERNS too, so a pattern added there appears here
// without an edit.
constexpr auto PATTERN_OPTIONS = [] {
  std::array<ChoiceOption, CUT_PATTERNS.size()> options{};
  for (std::size_t i = 0; i < options.size(); ++i) options[i] = {CUT_PATTERNS[i].key, CUT_PATTERNS[i].label};
  return options;
}();

// A ClipOrder value without a row here is refused by settings_problems, even if parse_clip_order
// accepts its key, so a new value needs a row and a larger array size.
constexpr std::array<ChoiceOption, 3> CLIP_ORDER_OPTIONS = {{
    {key_of(ClipOrder::sequential), "Sequential"},
    {key_of(ClipOrder::random), "Random"},
    {key_of(ClipOrder::chronological), "Chronological — in the order you filmed"},
}};

constexpr std::array<ChoiceOption, 3> TEMPO_SCALE_OPTIONS = {{
    {key_of(TempoScale::unchanged), "×1"},
    {key_of(TempoScale::doubled), "×2"},
    {key_of(TempoScale::halved), "×½"},
}};

constexpr std::array<ChoiceOption, 2> BEAT_SHIFT_OPTIONS = {{
    {key_of(BeatShift::none), "On the beat"},
    {key_of(BeatShift::half), "Half a beat later"},
}};

constexpr auto TIMELINE_RATE_OPTIONS = keys_as_options(TIMELINE_RATE_KEYS);
constexpr auto TIME_SIGNATURE_OPTIONS = keys_as_options(TIME_SIGNATURE_KEYS);
constexpr auto SUBDIVISION_OPTIONS = keys_as_options(SUBDIVISION_KEYS);

// Member and Parse are template arguments rather than function parameters so that both lambdas
// capture nothing; only then do they convert to the plain function pointers of ChoiceAccess. The
// options are held as a span, not copied, so they must outlive the table, as the namespace-level
// arrays above do.
template <auto Member, auto Parse>
constexpr ChoiceAccess choice_access(std::span<const ChoiceOption> options) {
  return {options, [](const GenerationSettings& s) { return key_of(s.*Member); },
          [](GenerationSettings& s, std::string_view key) {
            const auto value = Parse(key);
            // Assigned only after a successful parse, so an unknown key leaves the earlier choice
            // in place.
            if (value) s.*Member = *value;
            return value.has_value();
          }};
}

// Both ends of these ranges are allowed values: settings_problems refuses only what lies strictly
// outside them.
constexpr RealRange kUnitRange{0.0, 1.0};
constexpr RealRange kTrimRange{0.0, 5.0};          // seconds
// 86400 is 24 × 60 × 60, one day.
constexpr RealRange kSongTimeRange{0.0, 86400.0};  // seconds
constexpr RealRange kTempoRange{30.0, 300.0};      // beats per minute

using S = GenerationSettings;
using K = SettingKind;
using C = SettingControl;
using G = SettingGroup;

// What every setting with a control of its own has.
struct Shown {
  // The table fills these four by position and they all have the same type, so two texts given in
  // the wrong order still compile. For the trim start row they are "Trim start (sec)",
  // "trim_start", "trim-start" and the help sentence.
  std::string_view label;
  std::string_view help_topic;
  std::string_view option;
  std::string_view option_help;
};

// Leaves the member pointer for `kind` unset; check, slider and choice each add theirs. Seed
// position stays at -1, so a setting built this way does not affect the seed until seed_at is
// applied.
constexpr SettingDescriptor shown(std::string_view field, SettingKind kind, SettingControl control,
                                  SettingGroup group, const Shown& how) {
  return {.field = field,
          .kind = kind,
          .control = control,
          .group = group,
          .label = how.label,
          .help_topic = how.help_topic,
          .option = how.option,
          .option_help = how.option_help};
}

constexpr SettingDescriptor check(std::string_view field, bool S::*member, SettingGroup group,
                                  const Shown& how) {
  SettingDescriptor d = shown(field, K::boolean, C::check_box, group, how);
  d.boolean = member;
  return d;
}

// The pair of kind real and control slider is what makes settings_problems test the range, so a
// real setting given another control would go unchecked.
constexpr SettingDescriptor slider(std::string_view field, double S::*member, RealRange range,
                                   SettingGroup group, const Shown& how) {
  SettingDescriptor d = shown(field, K::real, C::slider, group, how);
  d.real = member;
  d.range = range;
  return d;
}

constexpr SettingDescriptor choice(std::string_view field, ChoiceAccess access, SettingControl control,
                                   SettingGroup group, const Shown& how) {
  SettingDescriptor d = shown(field, K::choice, control, group, how);
  d.choice = access;
  return d;
}

// Takes the descriptor by value and runs the changes on that copy from left to right, so when two
// changes set the same field the later one wins. Any callable that takes a SettingDescriptor& will
// do, as the lambda in the last row of the table shows.
template <class... Changes>
constexpr SettingDescriptor with(SettingDescriptor d, Changes... changes) {
  (changes(d), ...);
  return d;
}

constexpr auto seed_at(int position) {
  return [position](SettingDescriptor& d) { d.seed_position = position; };
}
constexpr auto hint(std::string_view text) {
  return [text](SettingDescriptor& d) { d.hint = text; };
}
constexpr auto unit(std::string_view text) {
  return [text](SettingDescriptor& d) { d.unit = text; };
}
constexpr auto readme(std::string_view default_text, std::string_view allowed_text) {
  return [default_text, allowed_text](SettingDescriptor& d) {
    d.readme_default = default_text;
    d.readme_allowed = allowed_text;
  };
}

// A correction of the beats: on the command line and in the song's panel,
// and in the seed only when given.
constexpr SettingDescriptor correction(std::string_view field, SettingKind kind, int seed_position,
                                       std::string_view option, std::string_view option_help) {
  return {.field = field,
          .kind = kind,
          .group = G::beat_grid,
          .option = option,
          .option_help = option_help,
          .seed_position = seed_position,
          .seed_when_set = true};
}

constexpr SettingDescriptor correction_choice(std::string_view field, ChoiceAccess access, int seed_position,
                                              std::string_view option, std::string_view option_help) {
  SettingDescriptor d = correction(field, K::choice, seed_position, option, option_help);
  d.choice = access;
  return d;
}

// Unlike a slider's, this range is tested whatever the control is, because settings_problems goes
// by the kind optional_real alone; a value that is not given is not tested.
constexpr SettingDescriptor correction_number(std::string_view field, std::optional<double> S::*member,
                                              RealRange range, int seed_position, std::string_view option,
                                              std::string_view option_help) {
  SettingDescriptor d = correction(field, K::optional_real, seed_position, option, option_help);
  d.optional_real = member;
  d.range = range;
  return d;
}

// Both bounds carry the option "segment", so setting_words gives the same name for either. The
// range stays at 0 to 0 and the control at none, which keeps settings_problems from testing them;
// giving a bound a slider without a range would refuse every value but 0.
constexpr SettingDescriptor segment_bound(std::string_view field, double S::*member) {
  SettingDescriptor d{.field = field, .kind = K::real, .option = "segment"};
  d.real = member;
  return d;
}

// Seed positions run from 0 to 14, each used once, and do not follow the order of the rows:
// clips_files is the second row but has position 7. Rows can therefore move without touching the
// seed positions, while a new seeded setting needs the next free number. Row order is also the
// order in which settings_problems reports.
constexpr auto kSettings = std::to_array<SettingDescriptor>({
    with(SettingDescriptor{.field = "audio_path", .kind = K::path, .option = "song"}, seed_at(0),
         readme("none (required)", "path of the song file")),
    with(SettingDescriptor{.field = "clips_files", .kind = K::path_list, .option = "clips"}, seed_at(7),
         readme("none (beat detection only)", "clip files or folders")),
    with(choice("pattern_var", choice_access<&S::pattern_var, &parse_cut_pattern>(PATTERN_OPTIONS),
                C::radio_buttons, G::cut_pattern, {"Cut Pattern", "cut_pattern", "pattern", "Cut pattern"}),
         seed_at(1)),
    with(choice("clip_order_var", choice_access<&S::clip_order_var, &parse_clip_order>(CLIP_ORDER_OPTIONS),
                C::radio_buttons, G::clip_order, {"Clip Order", "clip_order", "clip-order", "Clip order"}),
         seed_at(2), hint("Uses the shooting date from each file. For weddings and events.")),
    with(check("unique_var", &S::unique_var, G::clip_order,
               {"Use each clip only once", "unique_clips", "unique", "Use each clip only once"}),
         seed_at(3)),
    with(slider("sensitivity_var", &S::sensitivity_var, kUnitRange, G::advanced,
                {"Beat sensitivity", "sensitivity", "sensitivity", "Beat sensitivity"}),
         seed_at(4)),
    with(slider(
             "trim_start_var", &S::trim_start_var, kTrimRange, G::advanced,
             {"Trim start (sec)", "trim_start", "trim-start", "Seconds left out at the head of every clip"}),
         seed_at(5), unit("seconds")),
    with(slider("trim_end_var", &S::trim_end_var, kTrimRange, G::advanced,
                {"Trim end (sec)", "trim_end", "trim-end", "Seconds left out at the tail of every clip"}),
         seed_at(6), unit("seconds")),
    with(choice("timeline_fps_var",
                choice_access<&S::timeline_fps_var, &parse_timeline_rate>(TIMELINE_RATE_OPTIONS), C::menu,
                G::beat_structure, {"Timeline FPS:", "timeline_fps", "timeline-fps", "Timeline frame rate"}),
         hint("Auto = detected from your clips")),
    choice("ts_var", choice_access<&S::ts_var, &parse_time_signature>(TIME_SIGNATURE_OPTIONS), C::menu,
           G::beat_structure, {"Time signature:", "time_signature", "time-signature", "Time signature"}),
    choice("subdiv_var", choice_access<&S::subdiv_var, &parse_subdivision>(SUBDIVISION_OPTIONS), C::menu,
           G::beat_structure, {"Subdivision:", "subdivision", "subdivision", "Subdivision of each bar"}),
    check("place_bar_markers_var", &S::place_bar_markers_var, G::beat_structure,
          {"🟡 Place bar markers (Yellow)", "bar_markers", "bar-markers", "Place bar markers (yellow)"}),
    check("place_subdiv_markers_var", &S::place_subdiv_markers_var, G::beat_structure,
          {"🔴 Place subdivision markers (Red)", "subdiv_markers", "subdiv-markers",
           "Place subdivision markers (red)"}),
    check("randomize_energy_var", &S::randomize_energy_var, G::beat_structure,
          {"🎲 Randomize energy (varies Energy Map on every export)", "randomize_energy", "randomize-energy",
           "Randomize energy"}),
    check("auto_mood_var", &S::auto_mood_var, G::beat_structure,
          {"🧠 Auto pattern from mood (a pattern per section)", "auto_mood", "auto-mood",
           "Auto pattern from mood"}),
    check("per_bar_dynamic_var", &S::per_bar_dynamic_var, G::beat_structure,
          {"✨ Per-bar dynamic (mood + energy, bar by bar)", "per_bar_dynamic", "per-bar-dynamic",
           "Per-bar dynamic"}),
    check("section_markers_var", &S::section_markers_var, G::beat_structure,
          {"🟢 Place section markers (Green)", "section_markers", "section-markers",
           "Place section markers (green)"}),
    with(check("humanize_var", &S::humanize_var, G::beat_structure,
               {"🎨 Humanize cuts (ornaments, skips, doubles)", "humanize", "humanize", "Humanize cuts"}),
         seed_at(8)),
    with(slider("humanize_intensity_var", &S::humanize_intensity_var, kUnitRange, G::beat_structure,
                {"  Humanize intensity", "humanize_intensity", "humanize-intensity", "Humanize intensity"}),
         seed_at(9)),
    with(check("auto_open_var", &S::auto_open_var, G::body,
               {"✨ Auto-open in DaVinci Resolve after export", "auto_open", "auto-open",
                "Open DaVinci Resolve and show the file after export"}),
         readme("on in the window, off on the command line", "")),
    with(segment_bound("audio_seg_start_var", &S::audio_seg_start_var),
         readme("the whole song", "seconds, start before end")),
    with(segment_bound("audio_seg_end_var", &S::audio_seg_end_var),
         readme("the whole song", "seconds, start before end")),
    with(correction_number("bpm_var", &S::bpm_var, kTempoRange, 10, "bpm",
                           "Refit the beat grid at this tempo, in beats per minute"),
         unit("beats per minute"), readme("none (the tracked tempo)", "")),
    correction_choice(
        "tempo_scale_var", choice_access<&S::tempo_scale_var, &parse_tempo_scale>(TEMPO_SCALE_OPTIONS), 11,
        "tempo-scale", "Tempo correction: 2 adds a beat between beats, 0.5 keeps every other beat"),
    correction_choice("beat_shift_var",
                      choice_access<&S::beat_shift_var, &parse_beat_shift>(BEAT_SHIFT_OPTIONS), 12,
                      "beat-shift", "Phase correction: half moves every beat half a beat later"),
    with(correction_number("first_downbeat_var", &S::first_downbeat_var, kSongTimeRange, 13, "first-downbeat",
                           "A bar starts at the beat nearest this time (seconds from the start of the song)"),
         unit("seconds"),
         readme("none (bars from the first beat)", "seconds from the start of the song, within it")),
    with(check("bars_from_downbeats_var", &S::bars_from_downbeats_var, G::beat_grid,
               {"Bars from the detected downbeats", "", "bars-from-downbeats",
                "Start the bars where most of the tracker's downbeats fall"}),
         [](SettingDescriptor& d) {
           // check() has made this a check box with no place in the seed; these lines turn it into
           // a correction like the rows above, while it keeps the label and the boolean member
           // that correction() does not set.
           d.control = C::none;
           d.seed_position = 14;
           d.seed_when_set = true;
         }),
});

}  // namespace

// A const at namespace level is normally private to its source file; the extern declaration in the
// header is what makes this one visible elsewhere. It is a view of kSettings, which lives for the
// whole run.
const std::span<const SettingDescriptor> SETTINGS = kSettings;

// The pointer leads into the constant table, so it stays valid for the whole run and must not be
// freed. The names must match exactly, including the "_var" ending where there is one.
const SettingDescriptor* find_setting(std::string_view field) {
  const auto it = std::find_if(SETTINGS.begin(), SETTINGS.end(),
                               [field](const SettingDescriptor& s) { return s.field == field; });
  return it == SETTINGS.end() ? nullptr : &*it;
}

// Every dash becomes a space, so "first-downbeat" gives "first downbeat".
std::string setting_words(const SettingDescriptor& setting) {
  std::string words(setting.option);
  std::replace(words.begin(), words.end(), '-', ' ');
  return words;
}

// For a setting that is not a choice the option list is empty, and so is the result.
std::vector<std::string> choice_keys(const SettingDescriptor& setting) {
  std::vector<std::string> keys;
  for (const auto& option : setting.choice.options) keys.emplace_back(option.key);
  return keys;
}

// The kind decides which member pointer or accessor is followed, and the others are null, so a
// descriptor whose kind and pointer disagree must never reach this switch. Path and clip list have
// no pointer and are read from their members by name.
std::string setting_text(const SettingDescriptor& setting, const GenerationSettings& s) {
  switch (setting.kind) {
    case SettingKind::path:
      return s.audio_path.value_or("");
    case SettingKind::path_list:
      return std::to_string(s.clips_files.size());
    case SettingKind::choice:
      return std::string(setting.choice.key(s));
    case SettingKind::real:
      return repr_real(s.*setting.real);
    case SettingKind::optional_real: {
      const std::optional<double>& value = s.*setting.optional_real;
      return value ? repr_real(*value) : std::string();
    }
    case SettingKind::boolean:
      return std::string(bool_word(s.*setting.boolean));
  }
  // Reached only if `kind` holds a number outside the enum. With no default case in the switch, a
  // compiler can still warn when a new kind is left out.
  return {};
}

// Resets the five members whose rows have seed positions 10 to 14 and leaves the rest alone. The
// list is written out by hand rather than taken from the table, so a new correction has to be
// added here as well.
void clear_beat_corrections(GenerationSettings& settings) {
  const GenerationSettings defaults;
  settings.tempo_scale_var = defaults.tempo_scale_var;
  settings.beat_shift_var = defaults.beat_shift_var;
  settings.first_downbeat_var = defaults.first_downbeat_var;
  settings.bars_from_downbeats_var = defaults.bars_from_downbeats_var;
  settings.bpm_var = defaults.bpm_var;
}

namespace {

// Goes by the options offered, not by the enum, so a value that has a key but no option is refused
// too.
bool allowed_choice(const SettingDescriptor& setting, const GenerationSettings& s) {
  const std::string_view key = setting.choice.key(s);
  return std::any_of(setting.choice.options.begin(), setting.choice.options.end(),
                     [key](const ChoiceOption& option) { return !key.empty() && option.key == key; });
}

// An enum value outside every key table has no text of its own.
std::string shown_key(const SettingDescriptor& setting, const GenerationSettings& s) {
  const std::string_view key = setting.choice.key(s);
  return key.empty() ? std::string("(none)") : std::string(key);
}

}  // namespace

std::vector<std::string> settings_problems(const GenerationSettings& s) {
  std::vector<std::string> problems;
  for (const auto& setting : SETTINGS) {
    if (setting.kind == SettingKind::choice && !allowed_choice(setting, s)) {
      problems.push_back(fmt::format("{}: \"{}\" is not allowed; choose one of {}", setting_words(setting),
                                     shown_key(setting, s), fmt::join(choice_keys(setting), ", ")));
    }
    // Gathers the number to test from either kind, so that one range check serves both. It stays
    // empty for other kinds, for an optional real not given and for the segment bounds, and the
    // check is then skipped.
    std::optional<double> value;
    if (setting.kind == SettingKind::real && setting.control == SettingControl::slider)
      value = s.*setting.real;
    if (setting.kind == SettingKind::optional_real) value = s.*setting.optional_real;
    // The finite test has to be there for NaN, which compares false with both bounds and would
    // otherwise pass as in range. With the trim range of 0 to 5, 5.0 is accepted and 5.1 is
    // reported.
    if (value && (!std::isfinite(*value) || *value < setting.range.min || *value > setting.range.max)) {
      problems.push_back(fmt::format("{}: {} is out of range; allowed is {} to {}", setting_words(setting),
                                     *value, setting.range.min, setting.range.max));
    }
  }
  // Two ways of saying where the bars start cannot both hold.
  if (s.first_downbeat_var && s.bars_from_downbeats_var) {
    // The time counts as given by its presence, not its value, so a first downbeat at 0.0 seconds
    // conflicts as well. This line comes after those of the single settings and can appear along
    // with them.
    problems.emplace_back(
        "first downbeat and bars from downbeats: give one of them; both say where the bars start");
  }
  return problems;
}

}  // namespace kestrun

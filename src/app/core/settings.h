#pragma once

// Every setting of a job, described once. The command-line options and their
// messages, the window's controls, the report's `settings`, the job seed and
// the README's settings table are all made from SETTINGS; the defaults are
// those of GenerationSettings{}.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/types.h"

namespace kestrun {

struct RealRange {
  double min;
  double max;
};

enum class SettingKind {
  path,       // optional text: the song
  path_list,  // the clips
  choice,     // one of a list of text keys, an enum inside the program
  real,
  optional_real,  // a number the user may give, absent when not given
  boolean,
};

// How the window shows a setting; none for those set by other means.
enum class SettingControl { none, radio_buttons, menu, check_box, slider };

// The window's groups of controls, top to bottom.
// beat_grid: the corrections of the beats, shown with the song.
enum class SettingGroup { none, cut_pattern, beat_structure, clip_order, advanced, body, beat_grid };

// One allowed value of a choice: its key and how the window labels it.
struct ChoiceOption {
  std::string_view key;
  std::string_view label;
};

// Reads and writes the enum behind a choice through its text key.
struct ChoiceAccess {
  std::span<const ChoiceOption> options;  // what a user may pick, in the window's order
  std::string_view (*key)(const GenerationSettings&);
  // False, and nothing changed, for a key that names no value of the enum.
  bool (*set)(GenerationSettings&, std::string_view key);
};

struct SettingDescriptor {
  std::string_view field{};  // the member's name, also the report's key
  SettingKind kind = SettingKind::real;
  SettingControl control = SettingControl::none;
  SettingGroup group = SettingGroup::none;
  std::string_view label{};       // the window's text for it
  std::string_view hint{};        // a line of the window beside or under the control
  std::string_view help_topic{};  // key of the help topic its "?" button opens
  // The command-line option without its dashes; a boolean also has "--no-"
  // before it. Its words name the setting in messages ("clip-order": "clip order").
  std::string_view option{};
  std::string_view option_help{};
  // Position in the job seed's text, from 0; -1 for a setting that does not
  // change the seed. The clip list enters it as its number of entries.
  int seed_position = -1;
  // Enters the seed only when it differs from its default, so that jobs
  // without it keep the seed they had before it existed.
  bool seed_when_set = false;

  // By kind; the others stay empty.
  ChoiceAccess choice{};
  double GenerationSettings::*real = nullptr;
  std::optional<double> GenerationSettings::*optional_real = nullptr;
  RealRange range{0.0, 0.0};  // of a real or an optional real
  std::string_view unit{};    // of a real, as the README writes it
  bool GenerationSettings::*boolean = nullptr;

  // The README's words where they are not made from the value.
  std::string_view readme_default{};
  std::string_view readme_allowed{};
};

// Every setting of GenerationSettings, each once, in the window's order
// within each group.
extern const std::span<const SettingDescriptor> SETTINGS;

// The descriptor of the member named `field`, or nullptr.
const SettingDescriptor* find_setting(std::string_view field);

// How messages name a setting: the option's words ("trim start").
std::string setting_words(const SettingDescriptor& setting);

// The keys a choice allows, in the window's order.
std::vector<std::string> choice_keys(const SettingDescriptor& setting);

// The value as text: the key of a choice, "True" or "False", the shortest
// decimal of a real with a decimal point (empty for an optional real not
// given), the path (empty when absent), or the number of clips.
std::string setting_text(const SettingDescriptor& setting, const GenerationSettings& settings);

// One line per setting whose value is not allowed, naming the setting and what
// is allowed; empty when every value is fine. Paths are not checked here.
std::vector<std::string> settings_problems(const GenerationSettings& settings);

}  // namespace kestrun

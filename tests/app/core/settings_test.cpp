/*
 * Checks the settings from three sides: settings_problems refuses values that are not allowed, the
 * SETTINGS table is complete and consistent, and the README documents the same settings. The table
 * tests loop over SETTINGS itself, so a new entry is checked without a new test and also needs a
 * README row. For the README, readme_settings_rows reads the rows, and they are compared with the
 * text that readme_default and readme_allowed build from the descriptors.
 */
#include "app/core/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "app/core/text_format.h"

namespace kestrun {
namespace {

TEST(SettingsProblems, DefaultsAreAllowed) { EXPECT_TRUE(settings_problems(GenerationSettings{}).empty()); }

TEST(SettingsProblems, NamesTheSettingAndWhatIsAllowed) {
  // Each case starts from the defaults, which are allowed, and makes one change, so exactly one
  // problem has to come back.
  const struct {
    void (*change)(GenerationSettings&);
    const char* expected;
  } cases[] = {
      {[](GenerationSettings& s) { s.pattern_var = CutPattern::wedding; },
       "pattern: \"wedding\" is not allowed; choose one of energy_map, every_beat, beat_upbeat, half_time, "
       "every_bar"},
      {[](GenerationSettings& s) { s.timeline_fps_var = static_cast<TimelineRate>(42); },
       "timeline fps: \"(none)\" is not allowed; choose one of Auto, 23.976"},
      {[](GenerationSettings& s) { s.ts_var = static_cast<TimeSignature>(-1); }, "time signature"},
      {[](GenerationSettings& s) { s.sensitivity_var = std::nan(""); }, "sensitivity"},
      {[](GenerationSettings& s) { s.trim_end_var = 5.01; },
       "trim end: 5.01 is out of range; allowed is 0 to 5"},
      {[](GenerationSettings& s) { s.humanize_intensity_var = -0.1; }, "humanize intensity"},
      {[](GenerationSettings& s) { s.bpm_var = 12.0; }, "bpm: 12 is out of range; allowed is 30 to 300"},
      {[](GenerationSettings& s) { s.first_downbeat_var = -1.0; }, "first downbeat: -1 is out of range"},
      {[](GenerationSettings& s) {
         // The value 3.0 is allowed by itself: the single problem reported is the conflict between
         // the two settings.
         s.first_downbeat_var = 3.0;
         s.bars_from_downbeats_var = true;
       },
       "first downbeat and bars from downbeats: give one of them"},
  };
  for (const auto& c : cases) {
    GenerationSettings settings;
    c.change(settings);
    const auto problems = settings_problems(settings);
    ASSERT_EQ(problems.size(), 1U) << c.expected;
    // Searching backwards from position 0 can only match at the start, so this tests a prefix.
    // That is why an expected text may stop early, as "sensitivity" does.
    EXPECT_EQ(problems[0].rfind(c.expected, 0), 0U) << problems[0];
  }
}

TEST(SettingsTable, DescribesEveryFieldOnceWithWhatItsKindNeeds) {
  std::set<std::string_view> fields;
  std::set<std::string_view> options;
  std::set<int> seed_positions;
  for (const auto& setting : SETTINGS) {
    EXPECT_TRUE(fields.insert(setting.field).second) << setting.field;
    // Addresses are compared, so the lookup has to return the table's own entry; for a field
    // listed twice it could match only one of them.
    EXPECT_EQ(find_setting(setting.field), &setting);
    // A negative position means the setting has no fixed place in the seed, so it is left out of
    // the check for duplicates.
    if (setting.seed_position >= 0) {
      EXPECT_TRUE(seed_positions.insert(setting.seed_position).second) << setting.field;
    }
    // Settings without a group need only a unique field and seed position; the option, help and
    // kind checks below do not apply to them.
    if (setting.group == SettingGroup::none) continue;
    EXPECT_TRUE(options.insert(setting.option).second) << setting.option;
    EXPECT_FALSE(setting.option_help.empty()) << setting.field;
    if (setting.control != SettingControl::none) {
      EXPECT_FALSE(setting.label.empty() || setting.help_topic.empty()) << setting.field;
    }
    switch (setting.kind) {
      case SettingKind::choice:
        EXPECT_FALSE(setting.choice.options.empty()) << setting.field;
        break;
      case SettingKind::real:
        // Each kind reads its value through its own member, so the one matching the kind has to be
        // set.
        EXPECT_NE(setting.real, nullptr) << setting.field;
        EXPECT_LT(setting.range.min, setting.range.max) << setting.field;
        break;
      case SettingKind::optional_real:
        EXPECT_NE(setting.optional_real, nullptr) << setting.field;
        EXPECT_LT(setting.range.min, setting.range.max) << setting.field;
        break;
      case SettingKind::boolean:
        // readme_default reads the value through this pointer to member without checking it, so it
        // must not be null.
        EXPECT_NE(setting.boolean, nullptr) << setting.field;
        break;
      case SettingKind::path:
      case SettingKind::path_list:
        // Path settings are expected in the group none, which was skipped above; one that gets
        // here was given a group.
        ADD_FAILURE() << setting.field << " has a control of its own";
    }
  }
  // The seed takes ten values, one per position, and the beat corrections
  // when they are given.
  EXPECT_EQ(seed_positions, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  // The comparison works both ways: a beat grid setting must have the flag, and a setting of
  // another group must not.
  for (const auto& setting : SETTINGS) {
    EXPECT_EQ(setting.seed_when_set, setting.group == SettingGroup::beat_grid) << setting.field;
  }
  EXPECT_EQ(find_setting("no_such_var"), nullptr);
}

TEST(SettingsTable, EveryChoiceReadsBackTheKeyItWasSetTo) {
  for (const auto& setting : SETTINGS) {
    if (setting.kind != SettingKind::choice) continue;
    for (const auto& option : setting.choice.options) {
      GenerationSettings s;
      // An assertion, because reading the key back says nothing once setting it has failed.
      ASSERT_TRUE(setting.choice.set(s, option.key)) << option.key;
      EXPECT_EQ(setting.choice.key(s), option.key);
      EXPECT_EQ(setting_text(setting, s), option.key);
    }
    GenerationSettings s;
    const std::string before(setting.choice.key(s));
    // This key is tried on every choice, so it must not be among the options of any of them, time
    // signatures included.
    EXPECT_FALSE(setting.choice.set(s, "4/8")) << setting.field;
    EXPECT_EQ(setting.choice.key(s), before) << "a refused key changes nothing";
  }
}

TEST(SettingText, WritesEachKindAsTheSeedDoes) {
  GenerationSettings s;
  s.clips_files = {"a", "b"};
  s.trim_end_var = 0.25;
  s.first_downbeat_var = 12.5;
  // Lists are written as their length, so two clips give 2. Booleans use Python's True and False,
  // reals keep a decimal point even when whole, and an optional value that is not set gives an
  // empty text.
  const struct {
    const char* field;
    const char* text;
  } cases[] = {
      {"audio_path", ""},
      {"clips_files", "2"},
      {"pattern_var", "energy_map"},
      {"ts_var", "4/4"},
      {"timeline_fps_var", "Auto"},
      {"unique_var", "False"},
      {"section_markers_var", "True"},
      {"sensitivity_var", "0.5"},
      {"trim_start_var", "0.0"},
      {"trim_end_var", "0.25"},
      {"bpm_var", ""},
      {"first_downbeat_var", "12.5"},
      {"tempo_scale_var", "1"},
  };
  // The lookup result is used without a null check, so a case must name a field that exists.
  for (const auto& c : cases) EXPECT_EQ(setting_text(*find_setting(c.field), s), c.text) << c.field;
}

}  // namespace
}  // namespace kestrun

namespace kestrun {
namespace {

// The README's settings table, row by row: the first column's backquoted
// fields, then the option, the default and the allowed values.
struct ReadmeRow {
  // One README row may document several fields; its option, default and allowed values are then
  // compared with each of them.
  std::vector<std::string> fields;
  std::string option, default_text, allowed;
};

// Dropping the first bar keeps an empty cell from coming first, and the closing bar adds none: "|
// a | b |" gives a and b. The line must not be empty, which the caller ensures by passing only
// lines that begin with a bar.
std::vector<std::string> table_cells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream row(line.substr(1));
  for (std::string cell; std::getline(row, cell, '|');) cells.emplace_back(trim_ascii(cell));
  return cells;
}

// Collects the text between backquotes and resumes after the closing one, so the separators
// between words are ignored.
std::vector<std::string> quoted_words(const std::string& cell) {
  std::vector<std::string> words;
  for (std::size_t start = cell.find('`'); start != std::string::npos; start = cell.find('`', start)) {
    const std::size_t end = cell.find('`', start + 1);
    words.push_back(cell.substr(start + 1, end - start - 1));
    start = end + 1;
  }
  return words;
}

std::vector<ReadmeRow> readme_settings_rows() {
  std::ifstream readme(KESTRUN_README);
  std::vector<ReadmeRow> rows;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    // Any second-level heading opens or closes the section. A third-level heading does not match,
    // because its third character is not a space, so it may stand inside the section.
    if (line.rfind("## ", 0) == 0) in_section = line == "## Settings";
    // Only rows whose first cell starts with a backquote are settings; this passes over the header
    // and the line of dashes.
    if (!in_section || line.rfind("| `", 0) != 0) continue;
    const auto cells = table_cells(line);
    if (cells.size() < 4) continue;
    rows.push_back({quoted_words(cells[0]), cells[1], cells[2], cells[3]});
  }
  return rows;
}

std::string backquoted_keys(const SettingDescriptor& setting) {
  std::string text;
  for (const auto& key : choice_keys(setting)) text += (text.empty() ? "`" : ", `") + key + "`";
  return text;
}

// Text given in the descriptor wins. Otherwise the default is read from a freshly made
// GenerationSettings, so changing a default in the code makes the README comparison fail until the
// README follows.
std::string readme_default(const SettingDescriptor& setting) {
  if (!setting.readme_default.empty()) return std::string(setting.readme_default);
  const GenerationSettings defaults;
  switch (setting.kind) {
    case SettingKind::choice:
      return "`" + setting_text(setting, defaults) + "`";
    case SettingKind::boolean:
      return defaults.*setting.boolean ? "on" : "off";
    default:
      return setting_text(setting, defaults);
  }
}

std::string readme_allowed(const SettingDescriptor& setting) {
  if (!setting.readme_allowed.empty()) return std::string(setting.readme_allowed);
  switch (setting.kind) {
    case SettingKind::choice:
      return backquoted_keys(setting);
    case SettingKind::boolean:
      return "on / off";
    default: {
      // The bounds go through repr_real, so a whole bound such as 5 has to be written 5.0 in the
      // README.
      std::string text = repr_real(setting.range.min) + " to " + repr_real(setting.range.max);
      return setting.unit.empty() ? text : text + " " + std::string(setting.unit);
    }
  }
}

TEST(SettingsTable, TheReadmeSaysTheSame) {
  const auto rows = readme_settings_rows();
  // A README that cannot be opened also gives no rows. Stopping here gives one clear message
  // instead of a missing row for each setting.
  ASSERT_FALSE(rows.empty()) << "no settings table in " << KESTRUN_README;
  std::set<std::string> documented;
  for (const auto& row : rows) {
    for (const auto& field : row.fields) {
      const SettingDescriptor* setting = find_setting(field);
      // An assertion, because the pointer is used in the checks that follow.
      ASSERT_NE(setting, nullptr) << "the README names a setting the program does not have: " << field;
      EXPECT_TRUE(documented.insert(field).second) << field << " is in the README twice";
      EXPECT_EQ(row.option, "`--" + std::string(setting->option) + "`") << field;
      EXPECT_EQ(row.default_text, readme_default(*setting)) << field;
      EXPECT_EQ(row.allowed, readme_allowed(*setting)) << field;
    }
  }
  // The loop above goes from the README to the program; this one goes back, to find settings
  // without a row.
  for (const auto& setting : SETTINGS) {
    EXPECT_TRUE(documented.count(std::string(setting.field)))
        << setting.field << " is missing from the README";
  }
}

}  // namespace
}  // namespace kestrun

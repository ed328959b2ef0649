// The settings panel, offscreen and on its own: every control starts at its
// setting's default and writes that setting, and only that one. Controls are
// reached by the name of their setting.

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

#include "app/core/settings.h"
#include "ui/settings_panel.h"

namespace kestrun {
namespace {

using Texts = std::vector<std::string>;

// Converting to std::string lets the checks compare with plain literals and print readable
// failures. toStdString gives UTF-8, so the emoji and the long dash in the tables below have to be
// stored as UTF-8 too.
std::string control_text(const QString& text) { return text.toStdString(); }

// The cast gives null both when the panel has no control for `field` and when the control is of
// another type. The check is not fatal, because a gtest ASSERT cannot be used in a function that
// returns a value, so the null reaches the caller.
template <class Control>
Control* control_of(const SettingsPanel& panel, std::string_view field) {
  auto* control = qobject_cast<Control*>(panel.control(field));
  EXPECT_NE(control, nullptr) << field;
  return control;
}

// Whether the row of `slider` shows `text`: its caption or its value.
bool row_shows(const QSlider& slider, const std::string& text) {
  // The search covers everything below the slider's parent, so a slider and its labels have to
  // share a parent for this to find them. The match is exact: the two leading spaces of "
  // Humanize intensity" count.
  for (auto* label : slider.parentWidget()->findChildren<QLabel*>()) {
    if (control_text(label->text()) == text) return true;
  }
  return false;
}

// The name finds the control and the member pointer reads the setting directly, so a control that
// writes to a neighbouring setting is noticed. `default_on` is expected of both the box and the
// setting.
const struct CheckCase {
  const char* field;
  const char* label;
  bool GenerationSettings::*setting;
  bool default_on;
} kChecks[] = {
    {"place_bar_markers_var", "🟡 Place bar markers (Yellow)", &GenerationSettings::place_bar_markers_var,
     true},
    {"place_subdiv_markers_var", "🔴 Place subdivision markers (Red)",
     &GenerationSettings::place_subdiv_markers_var, true},
    {"randomize_energy_var", "🎲 Randomize energy (varies Energy Map on every export)",
     &GenerationSettings::randomize_energy_var, false},
    {"auto_mood_var", "🧠 Auto pattern from mood (a pattern per section)",
     &GenerationSettings::auto_mood_var, false},
    {"per_bar_dynamic_var", "✨ Per-bar dynamic (mood + energy, bar by bar)",
     &GenerationSettings::per_bar_dynamic_var, false},
    {"section_markers_var", "🟢 Place section markers (Green)", &GenerationSettings::section_markers_var,
     true},
    {"humanize_var", "🎨 Humanize cuts (ornaments, skips, doubles)", &GenerationSettings::humanize_var, false},
    {"unique_var", "Use each clip only once", &GenerationSettings::unique_var, false},
    {"auto_open_var", "✨ Auto-open in DaVinci Resolve after export", &GenerationSettings::auto_open_var,
     true},
};

// Sliders have 1000 positions over their range.
const struct SliderCase {
  const char* field;
  const char* caption;
  double GenerationSettings::*setting;
  double default_value;
  // Position and value describe the same point: position 500 of 1000 is 2.5 for trim_start_var,
  // whose range therefore ends at 5. `moved_to` has to differ from this position, or the move
  // would prove nothing.
  int default_position;
  const char* default_label;
  int moved_to;
  double moved_value;
  const char* moved_label;
} kSliders[] = {
    {"humanize_intensity_var", "  Humanize intensity", &GenerationSettings::humanize_intensity_var, 1.0, 1000,
     "1.00", 250, 0.25, "0.25"},
    {"sensitivity_var", "Beat sensitivity", &GenerationSettings::sensitivity_var, 0.5, 500, "0.50", 1000, 1.0,
     "1.00"},
    {"trim_start_var", "Trim start (sec)", &GenerationSettings::trim_start_var, 0.0, 0, "0.00", 500, 2.5,
     "2.50"},
    {"trim_end_var", "Trim end (sec)", &GenerationSettings::trim_end_var, 0.0, 0, "0.00", 1000, 5.0, "5.00"},
};

// The text a choice holds in `values`: its key.
std::string key_in(const GenerationSettings& values, const char* field) {
  // Reads through the table of settings instead of a member pointer, so menus and choices are
  // compared as text whatever type they are stored in. `field` must be in the table, since the
  // result of the lookup is dereferenced.
  return setting_text(*find_setting(field), values);
}

// A menu entry and the key it stores are the same text, so one string checks both. `chosen` has to
// be one of the entries: setCurrentText leaves a menu that cannot be edited as it was when nothing
// matches.
const struct MenuCase {
  const char* field;
  const char* default_text;
  int choices;
  const char* chosen;
} kMenus[] = {
    {"timeline_fps_var", "Auto", 9, "29.97"},
    {"ts_var", "4/4", 6, "7/4"},
    {"subdiv_var", "quarter", 5, "eighth"},
};

// Here the label and the stored key differ, as in "Every Beat" style labels against keys like
// energy_map, so each case carries both. `labels` is compared as a whole list, which fixes the
// order of the buttons as well.
const struct ChoiceCase {
  const char* field;
  Texts labels;
  const char* default_label;
  const char* default_value;
  const char* chosen_label;
  const char* chosen_value;
} kChoices[] = {
    {"pattern_var",
     {"Energy Map (Auto)", "Every Beat", "Beat + Upbeat", "Half Time", "Every Bar (4/4)"},
     "Energy Map (Auto)",
     "energy_map",
     "Every Bar (4/4)",
     "every_bar"},
    {"clip_order_var",
     {"Sequential", "Random", "Chronological — in the order you filmed"},
     "Sequential",
     "sequential",
     "Chronological — in the order you filmed",
     "chronological"},
};

std::vector<QRadioButton*> radios_of(const SettingsPanel& panel, std::string_view field) {
  QWidget* holder = panel.control(field);
  EXPECT_NE(holder, nullptr) << field;
  // An empty list skips the caller's loop, and its comparison with the expected labels then fails
  // without touching the null.
  if (!holder) return {};
  const auto found = holder->findChildren<QRadioButton*>();
  return {found.begin(), found.end()};
}

TEST(SettingsPanel, EveryControlStartsAtItsSettingsDefault) {
  SettingsPanel panel(nullptr);
  // One copy is enough for all four tables, because nothing in this test changes a control.
  const GenerationSettings values = panel.values();
  EXPECT_EQ(values.audio_path, std::nullopt);
  EXPECT_TRUE(values.clips_files.empty());

  for (const auto& c : kChecks) {
    SCOPED_TRACE(c.field);
    auto* box = control_of<QCheckBox>(panel, c.field);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(control_text(box->text()), c.label);
    EXPECT_EQ(box->isChecked(), c.default_on);
    EXPECT_EQ(values.*c.setting, c.default_on);
  }
  for (const auto& c : kSliders) {
    SCOPED_TRACE(c.field);
    auto* slider = control_of<QSlider>(panel, c.field);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), c.default_position);
    EXPECT_TRUE(row_shows(*slider, c.caption));
    EXPECT_TRUE(row_shows(*slider, c.default_label));
    // An exact comparison works here because 0, 0.5 and 1 have exact binary forms; the moved
    // values in the next test are compared with EXPECT_DOUBLE_EQ.
    EXPECT_EQ(values.*c.setting, c.default_value);
  }
  for (const auto& c : kMenus) {
    SCOPED_TRACE(c.field);
    auto* menu = control_of<QComboBox>(panel, c.field);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(control_text(menu->currentText()), c.default_text);
    EXPECT_EQ(menu->count(), c.choices);
    EXPECT_EQ(key_in(values, c.field), c.default_text);
  }
  for (const auto& c : kChoices) {
    SCOPED_TRACE(c.field);
    Texts labels;
    Texts checked;
    for (auto* radio : radios_of(panel, c.field)) {
      labels.push_back(control_text(radio->text()));
      if (radio->isChecked()) checked.push_back(control_text(radio->text()));
    }
    EXPECT_EQ(labels, c.labels);
    // Comparing the list of checked buttons with a single label fails both when none is checked
    // and when two are.
    EXPECT_EQ(checked, Texts{c.default_label});
    EXPECT_EQ(key_in(values, c.field), c.default_value);
  }

  // One control for each setting of the table that has one, and no other.
  const auto controls_of = [](SettingControl kind) {
    // The expected counts come from the table, so a control without a matching setting is found
    // even though no name leads to it.
    return static_cast<std::size_t>(
        std::count_if(SETTINGS.begin(), SETTINGS.end(), [kind](const auto& s) { return s.control == kind; }));
  };
  EXPECT_EQ(panel.findChildren<QCheckBox*>().size(), controls_of(SettingControl::check_box));
  EXPECT_EQ(panel.findChildren<QSlider*>().size(), controls_of(SettingControl::slider));
  EXPECT_EQ(panel.findChildren<QComboBox*>().size(), controls_of(SettingControl::menu));
  std::size_t radio_buttons = 0;
  for (const auto& setting : SETTINGS) {
    // A choice has one button for each option, so its options are added up instead of counting the
    // setting once.
    if (setting.control == SettingControl::radio_buttons) radio_buttons += setting.choice.options.size();
  }
  EXPECT_EQ(panel.findChildren<QRadioButton*>().size(), radio_buttons);
  for (const auto& setting : SETTINGS) {
    // Checked in both directions: a setting marked `none` must give null, and all others must give
    // a widget.
    EXPECT_EQ(panel.control(setting.field) != nullptr, setting.control != SettingControl::none)
        << setting.field;
  }
  EXPECT_EQ(panel.control("audio_path"), nullptr) << "the song is not chosen here";
  EXPECT_EQ(panel.control("no_such_var"), nullptr);

  // The rate's hint sits in its row; the clip order's under its buttons.
  ASSERT_NE(panel.hint_label("timeline_fps_var"), nullptr);
  EXPECT_EQ(control_text(panel.hint_label("timeline_fps_var")->text()), "Auto = detected from your clips");
  EXPECT_EQ(panel.hint_label("timeline_fps_var")->parentWidget(),
            panel.control("timeline_fps_var")->parentWidget());
  ASSERT_NE(panel.hint_label("clip_order_var"), nullptr);
  // For a choice, control() returns the widget that holds the buttons, so the hint's parent is
  // that widget itself and not a row shared with it, as for the menu above.
  EXPECT_EQ(panel.hint_label("clip_order_var")->parentWidget(), panel.control("clip_order_var"));
  EXPECT_EQ(panel.hint_label("sensitivity_var"), nullptr);
}

// Changes the controls of `cases` one after another; after each change every
// setting of the table is checked against what it should be by then, so a
// control bound to the wrong setting shows.
template <class Control, class Case, std::size_t N>
void change_one_by_one(
    SettingsPanel& panel, const Case (&cases)[N],
    const std::function<void(Control& control, const Case& c)>& change,
    const std::function<void(const GenerationSettings& values, const Case& c, bool changed)>& expect) {
  // Changes pile up and are not undone, so the panel must start with these cases at their
  // defaults. After step i, cases 0 to i count as changed: with three cases and i = 1, the first
  // two must hold the new value and the third its default.
  for (std::size_t i = 0; i < N; ++i) {
    SCOPED_TRACE(cases[i].field);
    auto* control = control_of<Control>(panel, cases[i].field);
    // A failure here leaves only this helper; the calling test goes on with its next table.
    ASSERT_NE(control, nullptr);
    change(*control, cases[i]);
    const GenerationSettings values = panel.values();
    for (std::size_t j = 0; j < N; ++j) expect(values, cases[j], j <= i);
  }
}

TEST(SettingsPanel, EveryControlWritesItsOwnSetting) {
  SettingsPanel panel(nullptr);
  // All four kinds of control are changed on the same panel. Control and Case are spelled out
  // because they cannot be deduced from lambdas passed as std::function; N comes from the array.
  change_one_by_one<QCheckBox, CheckCase>(
      panel, kChecks, [](QCheckBox& box, const CheckCase&) { box.click(); },
      [](const GenerationSettings& values, const CheckCase& c, bool changed) {
        // A click flips the box, so the inequality gives the expected state: a default of true
        // becomes false once changed, a default of false becomes true, and an unchanged box keeps
        // its default.
        EXPECT_EQ(values.*c.setting, changed != c.default_on) << c.field;
      });
  change_one_by_one<QSlider, SliderCase>(
      panel, kSliders,
      [](QSlider& slider, const SliderCase& c) {
        // setValue emits valueChanged before it returns, so the label can be checked on the next
        // line without processing events.
        slider.setValue(c.moved_to);
        EXPECT_TRUE(row_shows(slider, c.moved_label));
      },
      [](const GenerationSettings& values, const SliderCase& c, bool changed) {
        EXPECT_DOUBLE_EQ(values.*c.setting, changed ? c.moved_value : c.default_value) << c.field;
      });
  change_one_by_one<QComboBox, MenuCase>(
      panel, kMenus, [](QComboBox& menu, const MenuCase& c) { menu.setCurrentText(c.chosen); },
      [](const GenerationSettings& values, const MenuCase& c, bool changed) {
        EXPECT_EQ(key_in(values, c.field), changed ? c.chosen : c.default_text) << c.field;
      });
  // "Every Bar (4/4)" names the chosen time signature: back to the one the
  // labels below are written for.
  control_of<QComboBox>(panel, "ts_var")->setCurrentText("4/4");
  // A choice's control is the widget that holds its radio buttons.
  change_one_by_one<QWidget, ChoiceCase>(
      panel, kChoices,
      [](QWidget& holder, const ChoiceCase& c) {
        // If no button has the chosen label nothing is clicked, and the check of the key below
        // fails.
        for (auto* radio : holder.findChildren<QRadioButton*>()) {
          if (control_text(radio->text()) == c.chosen_label) radio->click();
        }
      },
      [](const GenerationSettings& values, const ChoiceCase& c, bool changed) {
        EXPECT_EQ(key_in(values, c.field), changed ? c.chosen_value : c.default_value) << c.field;
      });
}

}  // namespace
}  // namespace kestrun

#include "ui/settings_panel.h"

#include <cmath>

#include <fmt/format.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/core/choices.h"
#include "app/core/settings.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrun {

namespace {

// Sliders are continuous; this many positions span their range.
constexpr int kSliderPositions = 1000;

QString two_decimals(double value) { return qstr(fmt::format("{:.2f}", value)); }

double slider_value(int position, double min, double max) {
  return min + (max - min) * position / kSliderPositions;
}

int slider_position(double value, double min, double max) {
  return static_cast<int>(std::lround((value - min) / (max - min) * kSliderPositions));
}

}  // namespace

SettingsPanel::SettingsPanel(QWidget* parent) : QWidget(parent) {
  auto* layout = column(this);
  layout->addWidget(build_pattern_panel(this));
  layout->addWidget(build_beat_panel(this));
  layout->addWidget(build_clip_order_panel(this));
  layout->addWidget(build_advanced_panel(this));
  layout->addWidget(check_row(this, "✨ Auto-open in DaVinci Resolve after export", "auto_open_var",
                              &GenerationSettings::auto_open_var, "auto_open", 10));
  wire_signals();
}

QWidget* SettingsPanel::control(std::string_view field) const {
  const auto it = controls_.find(field);
  return it == controls_.end() ? nullptr : it->second;
}

// ---- Groups ----------------------------------------------------------------

QWidget* SettingsPanel::panel_head(QWidget* parent, const QString& title,
                                   const std::optional<std::string>& topic) {
  auto* head = new QWidget(parent);
  auto* row = row_layout(head, 15, 10, 15, 4);
  row->addWidget(make_label(title, head, 14, true));
  if (topic) {
    row->addSpacing(8);
    row->addWidget(help_btn(head, *topic));
  }
  row->addStretch(1);
  return head;
}

QWidget* SettingsPanel::build_pattern_panel(QWidget* parent) {
  QFrame* panel = make_panel(parent);
  auto* layout = column(panel);
  layout->addWidget(panel_head(panel, "Cut Pattern", "cut_pattern"));
  auto* group = new QButtonGroup(panel);
  for (const auto& pattern : CUT_PATTERNS) {
    layout->addWidget(radio_row(panel, group, qstr(std::string(pattern.label)), std::string(pattern.key),
                                &GenerationSettings::pattern_var));
  }
  radio_groups_.emplace_back(group, &GenerationSettings::pattern_var);
  controls_.emplace("pattern_var", panel);
  layout->addWidget(make_label(" ", panel, 4));
  return padded(panel, 0, 6, 6);
}

QWidget* SettingsPanel::build_beat_panel(QWidget* parent) {
  QFrame* panel = make_panel(parent);
  auto* layout = column(panel);
  layout->addWidget(panel_head(panel, "Beat structure", std::nullopt));
  layout->addWidget(menu_row(panel, "Timeline FPS:", "timeline_fps_var",
                             &GenerationSettings::timeline_fps_var, timeline_fps_choices(), "timeline_fps",
                             110));
  layout->addWidget(menu_row(panel, "Time signature:", "ts_var", &GenerationSettings::ts_var,
                             time_signature_choices(), "time_signature"));
  layout->addWidget(menu_row(panel, "Subdivision:", "subdiv_var", &GenerationSettings::subdiv_var,
                             subdivision_choices(), "subdivision"));

  const struct {
    const char* label;
    const char* field;
    BoolSetting setting;
    const char* topic;
  } checks[] = {
      {"🟡 Place bar markers (Yellow)", "place_bar_markers_var", &GenerationSettings::place_bar_markers_var,
       "bar_markers"},
      {"🔴 Place subdivision markers (Red)", "place_subdiv_markers_var",
       &GenerationSettings::place_subdiv_markers_var, "subdiv_markers"},
      {"🎲 Randomize energy (varies Energy Map on every export)", "randomize_energy_var",
       &GenerationSettings::randomize_energy_var, "randomize_energy"},
      {"🧠 Auto pattern from mood (a pattern per section)", "auto_mood_var",
       &GenerationSettings::auto_mood_var, "auto_mood"},
      {"✨ Per-bar dynamic (mood + energy, bar by bar)", "per_bar_dynamic_var",
       &GenerationSettings::per_bar_dynamic_var, "per_bar_dynamic"},
      {"🟢 Place section markers (Green)", "section_markers_var", &GenerationSettings::section_markers_var,
       "section_markers"},
      {"🎨 Humanize cuts (ornaments, skips, doubles)", "humanize_var", &GenerationSettings::humanize_var,
       "humanize"},
  };
  for (const auto& check : checks) {
    layout->addWidget(check_row(panel, check.label, check.field, check.setting, check.topic));
  }
  layout->addWidget(slider_row(panel, "  Humanize intensity", "humanize_intensity_var",
                               &GenerationSettings::humanize_intensity_var, kHumanizeIntensityRange.min,
                               kHumanizeIntensityRange.max, "humanize_intensity"));
  return padded(panel, 0, 6, 6);
}

QWidget* SettingsPanel::build_clip_order_panel(QWidget* parent) {
  QFrame* panel = make_panel(parent);
  auto* layout = column(panel);
  layout->addWidget(panel_head(panel, "Clip Order", "clip_order"));
  auto* group = new QButtonGroup(panel);
  const std::pair<const char*, const char*> orders[] = {
      {"Sequential", "sequential"},
      {"Random", "random"},
      {"Chronological — in the order you filmed", "chronological"},
  };
  for (const auto& [label, value] : orders) {
    layout->addWidget(radio_row(panel, group, label, value, &GenerationSettings::clip_order_var));
  }
  radio_groups_.emplace_back(group, &GenerationSettings::clip_order_var);
  controls_.emplace("clip_order_var", panel);
  auto* hint = make_label("Uses the shooting date from each file. For weddings and events.", panel, 11, false,
                          theme::gray(60));
  hint->setContentsMargins(45, 0, 0, 2);
  layout->addWidget(hint);
  auto* unique = check_row(panel, "Use each clip only once", "unique_var", &GenerationSettings::unique_var,
                           "unique_clips");
  unique->layout()->setContentsMargins(25, 6, 0, 10);
  layout->addWidget(unique);
  return padded(panel, 0, 6, 6);
}

QWidget* SettingsPanel::build_advanced_panel(QWidget* parent) {
  QFrame* panel = make_panel(parent);
  auto* layout = column(panel);
  layout->addWidget(panel_head(panel, "Advanced", std::nullopt));
  layout->addWidget(slider_row(panel, "Beat sensitivity", "sensitivity_var",
                               &GenerationSettings::sensitivity_var, kSensitivityRange.min,
                               kSensitivityRange.max, "sensitivity"));
  layout->addWidget(slider_row(panel, "Trim start (sec)", "trim_start_var",
                               &GenerationSettings::trim_start_var, kTrimRange.min, kTrimRange.max,
                               "trim_start"));
  layout->addWidget(slider_row(panel, "Trim end (sec)", "trim_end_var", &GenerationSettings::trim_end_var,
                               kTrimRange.min, kTrimRange.max, "trim_end"));
  return padded(panel, 0, 6, 6);
}

// ---- Rows ------------------------------------------------------------------

QWidget* SettingsPanel::check_row(QWidget* parent, const QString& label, std::string_view field,
                                  BoolSetting setting, const std::string& topic, int vertical_margin) {
  auto* row = new QWidget(parent);
  auto* layout = row_layout(row, 25, vertical_margin, 0, vertical_margin);
  auto* box = new QCheckBox(label, row);
  box->setChecked(values_.*setting);
  layout->addWidget(box);
  layout->addSpacing(8);
  layout->addWidget(help_btn(row, topic));
  layout->addStretch(1);
  checks_.emplace_back(box, setting);
  controls_.emplace(field, box);
  return row;
}

QWidget* SettingsPanel::slider_row(QWidget* parent, const QString& label, std::string_view field,
                                   RealSetting setting, double min, double max,
                                   const std::optional<std::string>& topic) {
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(15, 4, 15, 4);
  layout->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->addWidget(make_label(label, row, 12));
  if (topic) {
    top->addSpacing(6);
    top->addWidget(help_btn(row, *topic));
  }
  top->addStretch(1);
  auto* value = make_label(two_decimals(values_.*setting), row, 11, false, theme::gray(70));
  top->addWidget(value);
  layout->addLayout(top);

  auto* slider = new QSlider(Qt::Horizontal, row);
  slider->setRange(0, kSliderPositions);
  slider->setValue(slider_position(values_.*setting, min, max));
  layout->addSpacing(2);
  layout->addWidget(slider);
  layout->addSpacing(2);
  sliders_.push_back({slider, value, setting, min, max});
  controls_.emplace(field, slider);
  return row;
}

QWidget* SettingsPanel::menu_row(QWidget* parent, const QString& caption, std::string_view field,
                                 TextSetting setting, const std::vector<std::string>& choices,
                                 const std::string& topic, int width) {
  auto* row = new QWidget(parent);
  auto* layout = row_layout(row, 15, 2, 15, 2);
  auto* caption_label = make_label(caption, row, 12);
  caption_label->setFixedWidth(120);
  layout->addWidget(caption_label);
  layout->addSpacing(8);
  auto* menu = new QComboBox(row);
  for (const auto& choice : choices) menu->addItem(qstr(choice));
  menu->setCurrentText(qstr(values_.*setting));
  if (width > 0) menu->setFixedWidth(width);
  layout->addWidget(menu);
  layout->addSpacing(4);
  layout->addWidget(help_btn(row, topic));
  if (setting == &GenerationSettings::timeline_fps_var) {
    fps_hint_label_ = make_label("Auto = detected from your clips", row, 11, false, theme::gray(60));
    layout->addSpacing(6);
    layout->addWidget(fps_hint_label_);
  }
  layout->addStretch(1);
  menus_.emplace_back(menu, setting);
  controls_.emplace(field, menu);
  return row;
}

QWidget* SettingsPanel::radio_row(QWidget* parent, QButtonGroup* group, const QString& label,
                                  const std::string& value, TextSetting setting) {
  auto* row = new QWidget(parent);
  auto* layout = row_layout(row, 25, 1, 0, 1);
  auto* button = new QRadioButton(label, row);
  button->setProperty("value", qstr(value));
  button->setChecked(values_.*setting == value);
  group->addButton(button);
  layout->addWidget(button);
  layout->addStretch(1);
  return row;
}

QPushButton* SettingsPanel::help_btn(QWidget* parent, const std::string& key) {
  auto* button = make_help_button(parent, key);
  help_buttons_.emplace_back(button, key);
  return button;
}

// ---- Signals ---------------------------------------------------------------

void SettingsPanel::wire_signals() {
  for (const auto& [button, key] : help_buttons_) {
    connect(button, &QPushButton::clicked, this, [this, key = key] { emit help_requested(key); });
  }
  for (const auto& [box, setting] : checks_) {
    connect(box, &QCheckBox::toggled, this, [this, setting = setting](bool on) { values_.*setting = on; });
  }
  for (const auto& binding : sliders_) {
    connect(binding.slider, &QSlider::valueChanged, this, [this, binding](int position) {
      const double value = slider_value(position, binding.min, binding.max);
      values_.*binding.setting = value;
      binding.value_label->setText(two_decimals(value));
    });
  }
  for (const auto& [menu, setting] : menus_) {
    connect(menu, &QComboBox::currentTextChanged, this,
            [this, setting = setting](const QString& text) { values_.*setting = text.toStdString(); });
  }
  for (const auto& [group, setting] : radio_groups_) {
    connect(group, &QButtonGroup::buttonToggled, this,
            [this, setting = setting](QAbstractButton* button, bool checked) {
              if (checked) values_.*setting = button->property("value").toString().toStdString();
            });
  }
}

}  // namespace kestrun

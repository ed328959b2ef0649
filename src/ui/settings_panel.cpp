/*
 * Turns the SETTINGS table into a column of widgets and keeps one GenerationSettings in step with
 * them. The constructor builds a panel per group, then the check boxes of the body group; each row
 * builder shows the current value, registers its widget under the setting's field name and
 * connects it, so that a change by the user is written straight into values_. The connections hold
 * references to the table's descriptors, not copies, so the table has to outlive the panel. The
 * pattern labels depend on the time signature menu, so they are refreshed once the groups exist
 * and again whenever that menu changes.
 */
#include "ui/settings_panel.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "ui/control_input.h"
#include "ui/help_topics.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrun {

namespace {

// Sliders are continuous; this many positions span their range.
constexpr int kSliderPositions = 1000;

// The size is passed along because a string_view need not end in a null character.
QString text_of(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QString two_decimals(double value) { return qstr(fmt::format("{:.2f}", value)); }

// The inverse of slider_position, up to rounding: in a range from 0 to 2, position 250 gives 0 + 2
// * 250 / 1000 = 0.5.
double slider_value(int position, RealRange range) {
  return range.min + (range.max - range.min) * position / kSliderPositions;
}

// Slider positions for a change of `step` in the setting's units (at least one).
int slider_steps(double step, RealRange range) {
  // In a range from 0 to 2, a step of 0.01 is 0.01 / 2 * 1000 = 5 positions. In a range from 0 to
  // 50 it would be 0.2, which rounds to 0 and would leave the arrow keys without effect; hence the
  // lower limit of 1.
  return std::max(1, static_cast<int>(std::lround(step / (range.max - range.min) * kSliderPositions)));
}

// A control's tooltip: the first sentence of its help topic.
QString tooltip_of(std::string_view topic) {
  // An unknown topic gives an empty string, for which Qt shows no tooltip.
  const HelpTopic* help = find_help_topic(topic);
  return help ? qstr(first_sentence(help->body)) : QString();
}

// Rounds to the nearest position, so a value may come back slightly changed: in a range from 0 to
// 2, 0.3333 becomes position 167, which reads as 0.334. The range must not be empty, since its
// width is the divisor.
int slider_position(double value, RealRange range) {
  return static_cast<int>(std::lround((value - range.min) / (range.max - range.min) * kSliderPositions));
}

// The title of a group whose head is not a setting's own.
QString group_title(SettingGroup group) {
  // An empty title makes build_group add no head; radio buttons bring one with their own setting's
  // label.
  switch (group) {
    case SettingGroup::beat_structure:
      return "Beat structure";
    case SettingGroup::advanced:
      return "Advanced";
    default:
      return {};
  }
}

// Menus narrower or wider than the toolkit's default.
int menu_width(std::string_view field) { return field == "timeline_fps_var" ? 110 : 0; }

}  // namespace

SettingsPanel::SettingsPanel(QWidget* parent) : QWidget(parent) {
  auto* layout = column(this);
  for (const SettingGroup group : {SettingGroup::cut_pattern, SettingGroup::beat_structure,
                                   SettingGroup::clip_order, SettingGroup::advanced}) {
    layout->addWidget(build_group(group));
  }
  // Settings of the body group become check boxes whatever their control kind says, so each of
  // them needs a boolean member.
  for (const auto& setting : SETTINGS) {
    if (setting.group == SettingGroup::body) layout->addWidget(check_row(this, setting, 10, 10));
  }
  // Qt runs slots in the order they were connected. menu_row has already connected the one that
  // stores the choice, so values_ holds the new signature by the time the labels are rewritten and
  // the signal goes out.
  if (auto* menu = qobject_cast<QComboBox*>(control("ts_var"))) {
    connect(menu, &QComboBox::currentIndexChanged, this, [this] {
      follow_time_signature();
      emit time_signature_changed();
    });
  }
  // Needs the pattern buttons and the menu's value in place; called before the groups are built it
  // would find no control and return.
  follow_time_signature();
  apply_control_input(this);
}

// Each label is rebuilt from the "label" property, which keeps the text as the table has it.
// Replacing in the visible text would work only once: after "4/4" had become "3/4", the next
// choice would find nothing to replace.
void SettingsPanel::follow_time_signature() {
  const SettingDescriptor* signature = find_setting("ts_var");
  QWidget* patterns = control("pattern_var");
  if (!signature || !patterns) return;
  // A pattern named after a bar names the bar the menu chooses.
  const QString bar = text_of(signature->choice.key(values_));
  for (auto* button : patterns->findChildren<QRadioButton*>()) {
    button->setText(button->property("label").toString().replace("4/4", bar));
  }
}

// The map's std::less<> lets a string_view be looked up without making a std::string first.
QWidget* SettingsPanel::control(std::string_view field) const {
  const auto it = controls_.find(field);
  return it == controls_.end() ? nullptr : it->second;
}

QLabel* SettingsPanel::hint_label(std::string_view field) const {
  const auto it = hints_.find(field);
  return it == hints_.end() ? nullptr : it->second;
}

// Goes through the whole table and picks this group's settings, so the rows stand in table order.
QWidget* SettingsPanel::build_group(SettingGroup group) {
  QFrame* panel = make_panel(this);
  auto* layout = column(panel);
  const QString title = group_title(group);
  if (!title.isEmpty()) layout->addWidget(group_head(panel, title, {}));
  // True from a set of radio buttons until the next check box; menus and sliders leave it as it
  // is. Still true after the loop, it means that no check box followed the last buttons.
  bool after_choice = false;
  for (const auto& setting : SETTINGS) {
    if (setting.group != group) continue;
    switch (setting.control) {
      case SettingControl::radio_buttons:
        layout->addWidget(group_head(panel, text_of(setting.label), std::string(setting.help_topic)));
        layout->addWidget(radio_buttons(panel, setting));
        after_choice = true;
        break;
      case SettingControl::menu:
        layout->addWidget(menu_row(panel, setting));
        break;
      case SettingControl::check_box:
        // A check box under a choice stands apart from its buttons.
        layout->addWidget(after_choice ? check_row(panel, setting, 6, 10) : check_row(panel, setting, 2, 2));
        after_choice = false;
        break;
      case SettingControl::slider:
        layout->addWidget(slider_row(panel, setting));
        break;
      // Such a setting gets no widget, so control() returns nullptr for it.
      case SettingControl::none:
        break;
    }
  }
  // A group that ends with its buttons gets a little air below them.
  if (after_choice) layout->addWidget(make_label(" ", panel, 4));
  return padded(panel, 0, 6, 6);
}

QWidget* SettingsPanel::group_head(QWidget* parent, const QString& title, const std::string& topic) {
  auto* head = new QWidget(parent);
  auto* row = row_layout(head, 15, 10, 15, 4);
  row->addWidget(make_label(title, head, 14, true));
  if (!topic.empty()) {
    row->addSpacing(8);
    row->addWidget(help_button(head, topic));
  }
  row->addStretch(1);
  return head;
}

QWidget* SettingsPanel::radio_buttons(QWidget* parent, const SettingDescriptor& setting) {
  auto* box = new QWidget(parent);
  auto* layout = column(box);
  // Each button sits in a row widget of its own, and Qt makes radio buttons exclusive by
  // themselves only among siblings. The button group is what lets just one of them be on.
  auto* group = new QButtonGroup(box);
  for (const auto& option : setting.choice.options) {
    auto* row = new QWidget(box);
    auto* row_box = row_layout(row, 25, 1, 0, 1);
    auto* button = new QRadioButton(text_of(option.label), row);
    // The key travels with the button, so the slot below can store the choice without searching
    // the options.
    button->setProperty("value", text_of(option.key));
    button->setProperty("label", text_of(option.label));
    button->setToolTip(tooltip_of(setting.help_topic));
    button->setChecked(setting.choice.key(values_) == option.key);
    group->addButton(button);
    row_box->addWidget(button);
    row_box->addStretch(1);
    layout->addWidget(row);
  }
  if (!setting.hint.empty()) {
    auto* hint = make_label(text_of(setting.hint), box, 11, false, theme::gray(60));
    hint->setContentsMargins(45, 0, 0, 2);
    layout->addWidget(hint);
    hints_[std::string(setting.field)] = hint;
  }
  // A change toggles two buttons, the one going off and the one coming on; only the latter may
  // write its key. Connecting after the initial setChecked keeps the construction from writing to
  // values_.
  connect(group, &QButtonGroup::buttonToggled, this, [this, &setting](QAbstractButton* button, bool checked) {
    if (checked) setting.choice.set(values_, button->property("value").toString().toStdString());
  });
  box->setToolTip(tooltip_of(setting.help_topic));
  controls_[std::string(setting.field)] = box;
  return box;
}

QWidget* SettingsPanel::menu_row(QWidget* parent, const SettingDescriptor& setting) {
  auto* row = new QWidget(parent);
  auto* layout = row_layout(row, 15, 2, 15, 2);
  auto* caption = make_label(text_of(setting.label), row, 12);
  caption->setFixedWidth(120);
  layout->addWidget(caption);
  layout->addSpacing(8);
  auto* menu = new QComboBox(row);
  // Items are added in the order of the options, so a menu index is also an option index; the slot
  // below relies on that.
  for (const auto& option : setting.choice.options) menu->addItem(text_of(option.label));
  menu->setCurrentText(text_of(setting.choice.key(values_)));
  menu->setToolTip(tooltip_of(setting.help_topic));
  if (const int width = menu_width(setting.field); width > 0) menu->setFixedWidth(width);
  layout->addWidget(menu);
  layout->addSpacing(4);
  layout->addWidget(help_button(row, std::string(setting.help_topic)));
  if (!setting.hint.empty()) {
    auto* hint = make_label(text_of(setting.hint), row, 11, false, theme::gray(60));
    layout->addSpacing(6);
    layout->addWidget(hint);
    hints_[std::string(setting.field)] = hint;
  }
  layout->addStretch(1);
  // Connected once the menu is filled, because adding the first item already makes it current and
  // would store the first option over the default. Index -1 stands for no selection and is
  // ignored.
  connect(menu, &QComboBox::currentIndexChanged, this, [this, &setting](int index) {
    if (index >= 0) setting.choice.set(values_, setting.choice.options[static_cast<std::size_t>(index)].key);
  });
  controls_[std::string(setting.field)] = menu;
  return row;
}

QWidget* SettingsPanel::check_row(QWidget* parent, const SettingDescriptor& setting, int top, int bottom) {
  auto* row = new QWidget(parent);
  auto* layout = row_layout(row, 25, top, 0, bottom);
  auto* box = new QCheckBox(text_of(setting.label), row);
  box->setChecked(values_.*setting.boolean);
  box->setToolTip(tooltip_of(setting.help_topic));
  layout->addWidget(box);
  layout->addSpacing(8);
  layout->addWidget(help_button(row, std::string(setting.help_topic)));
  layout->addStretch(1);
  // The member pointer in the descriptor picks which field of values_ is written, so one slot
  // serves each check box.
  connect(box, &QCheckBox::toggled, this, [this, &setting](bool on) { values_.*setting.boolean = on; });
  controls_[std::string(setting.field)] = box;
  return row;
}

QWidget* SettingsPanel::slider_row(QWidget* parent, const SettingDescriptor& setting) {
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(15, 4, 15, 4);
  layout->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->addWidget(make_label(text_of(setting.label), row, 12));
  top->addSpacing(6);
  top->addWidget(help_button(row, std::string(setting.help_topic)));
  top->addStretch(1);
  auto* value = make_label(two_decimals(values_.*setting.real), row, 11, false, theme::gray(70));
  top->addWidget(value);
  layout->addLayout(top);

  auto* slider = new QSlider(Qt::Horizontal, row);
  slider->setRange(0, kSliderPositions);
  // Set before the slot is connected: the stored default stays exact and is not replaced by the
  // value of the nearest position.
  slider->setValue(slider_position(values_.*setting.real, setting.range));
  // Arrows move the value by 0.01, Page Up and Page Down by 0.1.
  slider->setSingleStep(slider_steps(0.01, setting.range));
  slider->setPageStep(slider_steps(0.1, setting.range));
  slider->setToolTip(tooltip_of(setting.help_topic));
  layout->addSpacing(2);
  layout->addWidget(slider);
  layout->addSpacing(2);
  // Stores the unrounded value and shows it with two decimals, so the label can differ slightly
  // from what values_ holds.
  connect(slider, &QSlider::valueChanged, this, [this, &setting, value](int position) {
    const double chosen = slider_value(position, setting.range);
    values_.*setting.real = chosen;
    value->setText(two_decimals(chosen));
  });
  controls_[std::string(setting.field)] = slider;
  return row;
}

// The topic is captured by value, since the click comes long after the caller's string is gone.
QPushButton* SettingsPanel::help_button(QWidget* parent, const std::string& topic) {
  QPushButton* button = make_help_button(parent, topic);
  connect(button, &QPushButton::clicked, this, [this, topic] { emit help_requested(topic); });
  return button;
}

}  // namespace kestrun

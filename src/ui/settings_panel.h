#pragma once

// The settings of a job as the window shows them: one control per setting of
// SETTINGS that has one, built from its descriptor and bound to it.

#include <map>
#include <string>
#include <string_view>

#include <QWidget>

#include "app/core/settings.h"

class QLabel;
class QPushButton;

namespace kestrun {

class SettingsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsPanel(QWidget* parent = nullptr);

  // The values the controls hold now; song, clips and segment stay at their
  // defaults here.
  GenerationSettings values() const { return values_; }

  // The widget bound to the setting named `field`: its check box, slider or
  // menu, or the widget that holds its radio buttons; nullptr for a setting
  // without a control.
  QWidget* control(std::string_view field) const;

  // The hint shown with the setting's control, nullptr for one without.
  QLabel* hint_label(std::string_view field) const;

 signals:
  // A "?" button beside a control was pressed.
  void help_requested(const std::string& topic);
  // Another time signature was chosen.
  void time_signature_changed();

 private:
  QWidget* build_group(SettingGroup group);
  QWidget* group_head(QWidget* parent, const QString& title, const std::string& topic);
  QWidget* radio_buttons(QWidget* parent, const SettingDescriptor& setting);
  QWidget* menu_row(QWidget* parent, const SettingDescriptor& setting);
  QWidget* check_row(QWidget* parent, const SettingDescriptor& setting, int top, int bottom);
  QWidget* slider_row(QWidget* parent, const SettingDescriptor& setting);
  QPushButton* help_button(QWidget* parent, const std::string& topic);
  // Names the chosen time signature in the pattern labels that name a bar.
  void follow_time_signature();

  GenerationSettings values_;
  std::map<std::string, QWidget*, std::less<>> controls_;
  std::map<std::string, QLabel*, std::less<>> hints_;
};

}  // namespace kestrun

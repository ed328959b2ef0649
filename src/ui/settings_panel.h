#pragma once

// The settings of a run as the window shows them: the Cut Pattern, Beat
// structure, Clip Order and Advanced groups and the auto-open row below them.
// Each control writes its setting as soon as it changes.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

#include "app/core/types.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace kestrun {

class SettingsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsPanel(QWidget* parent);

  // The settings as the controls hold them now. The song, the clips and the
  // segment are chosen elsewhere and stay at their defaults here.
  GenerationSettings values() const { return values_; }

  // The control bound to the setting named `field` (its name in
  // GenerationSettings): the check box, slider or menu, or, for a choice
  // among radio buttons, the widget that holds them. nullptr for a field no
  // control is bound to.
  QWidget* control(std::string_view field) const;

  // The hint beside the timeline rate.
  QLabel* fps_hint_label() const { return fps_hint_label_; }

 signals:
  // A "?" button beside a control was pressed.
  void help_requested(const std::string& topic);

 private:
  using BoolSetting = bool GenerationSettings::*;
  using RealSetting = double GenerationSettings::*;
  using TextSetting = std::string GenerationSettings::*;

  struct SliderBinding {
    QSlider* slider;
    QLabel* value_label;
    RealSetting setting;
    double min;
    double max;
  };

  QWidget* build_pattern_panel(QWidget* parent);
  QWidget* build_beat_panel(QWidget* parent);
  QWidget* build_clip_order_panel(QWidget* parent);
  QWidget* build_advanced_panel(QWidget* parent);
  QWidget* check_row(QWidget* parent, const QString& label, std::string_view field, BoolSetting setting,
                     const std::string& topic, int vertical_margin = 2);
  QWidget* slider_row(QWidget* parent, const QString& label, std::string_view field, RealSetting setting,
                      double min, double max, const std::optional<std::string>& topic = std::nullopt);
  QWidget* menu_row(QWidget* parent, const QString& caption, std::string_view field, TextSetting setting,
                    const std::vector<std::string>& choices, const std::string& topic, int width = 0);
  QWidget* radio_row(QWidget* parent, QButtonGroup* group, const QString& label, const std::string& value,
                     TextSetting setting);
  QWidget* panel_head(QWidget* parent, const QString& title, const std::optional<std::string>& topic);
  QPushButton* help_btn(QWidget* parent, const std::string& key);

  // Every signal of the panel is connected here.
  void wire_signals();

  GenerationSettings values_;
  QLabel* fps_hint_label_ = nullptr;

  // Controls and what they are bound to, for control() and wire_signals.
  std::map<std::string, QWidget*, std::less<>> controls_;
  std::vector<std::pair<QPushButton*, std::string>> help_buttons_;
  std::vector<std::pair<QCheckBox*, BoolSetting>> checks_;
  std::vector<SliderBinding> sliders_;
  std::vector<std::pair<QComboBox*, TextSetting>> menus_;
  std::vector<std::pair<QButtonGroup*, TextSetting>> radio_groups_;
};

}  // namespace kestrun
